spirelle_test(precise_tests
    SOURCES precise/big_real_test.cpp
    LIBS spirelle_precise)
