spirelle_test(scenefile_tests
    SOURCES
        scenefile/reader_test.cpp
        scenefile/compressed_test.cpp
        scenefile/gradient_test.cpp
        scenefile/resolve_test.cpp
        scenefile/save_test.cpp
        scenefile/writer_test.cpp
    LIBS spirelle_scenefile)
