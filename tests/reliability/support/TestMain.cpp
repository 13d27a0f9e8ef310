// main of the reliability test executables: a host that sets glog up itself.
#include <gtest/gtest.h>

#include "support/TestHost.h"

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    Vornet::Grabix::Testing::InitTestLogging(argv[0]);
    const int result = RUN_ALL_TESTS();
    google::ShutdownGoogleLogging();
    return result;
}
