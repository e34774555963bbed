// Entry of the support tests: keeps argv for the test that rewrites argv[0] in place.
#include <gtest/gtest.h>

#include "TestSupport.h"

int main(int argc, char** argv) {
    supporttest::SavedArgv = argv;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
