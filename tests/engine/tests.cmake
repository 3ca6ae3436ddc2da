spirelle_test(engine_tests
    SOURCES
        engine/devices_test.cpp
        engine/engine_test.cpp
        engine/schedule_test.cpp
        engine/view_values_test.cpp
        engine/wide_form_test.cpp
        engine/deep_zoom_test.cpp
    LIBS spirelle_engine spirelle_scenefile PkgConfig::MPFR)
# The hand-written reference kernels live with the benchmarks that share them.
target_include_directories(engine_tests PRIVATE ${PROJECT_SOURCE_DIR}/bench)

# The generated programs under Oclgrind's memory checker, with Oclgrind's
# ICD as the only OpenCL platform (its tests skip where it is missing).
find_file(OCLGRIND_ICD liboclgrind-rt-icd.so
    PATHS /usr/lib/oclgrind /usr/lib64/oclgrind /usr/local/lib/oclgrind NO_DEFAULT_PATH)
spirelle_test(oclgrind_tests
    SOURCES engine/oclgrind_test.cpp
    LIBS spirelle_engine spirelle_scenefile
    PROPERTIES ENVIRONMENT "OCL_ICD_VENDORS=${OCLGRIND_ICD}" TIMEOUT 300)
add_dependencies(oclgrind_tests spirelle-cli)
