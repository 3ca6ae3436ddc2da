spirelle_test(scene_tests
    SOURCES scene/model_test.cpp
    LIBS spirelle_scene)
