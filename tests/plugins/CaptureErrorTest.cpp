// Tests of the plug-ins' raise helper: what a raised error carries.
#include <gtest/gtest.h>

#include <boost/exception/get_error_info.hpp>

#include "interfaces/CaptureException.h"
#include "support/CaptureError.h"

namespace PluginTests {
namespace {

using Vornet::Grabix::CaptureException;

// The line of the raise below.
int raiseLine = 0;

// Not inlined, so that it has a frame of its own on the call stack.
__attribute__((noinline)) void FailsToOpenTheCard() {
    raiseLine = __LINE__ + 1;
    Vornet::Grabix::Plugins::RaiseCaptureError("cannot open /media/card");
}

TEST(CaptureError, CarriesTheDescriptionTheCallStackAndTheCallersLocation) {
    try {
        FailsToOpenTheCard();
        FAIL() << "RaiseCaptureError returned";
    } catch (const CaptureException& e) {
        const std::string* description = boost::get_error_info<Vornet::ErrorDescription>(e);
        ASSERT_NE(description, nullptr);
        EXPECT_EQ(*description, "cannot open /media/card");
        const std::string* stack = boost::get_error_info<Vornet::ErrorCallStack>(e);
        ASSERT_NE(stack, nullptr);
        EXPECT_NE(stack->find("FailsToOpenTheCard"), std::string::npos) << *stack;
        // The location is the caller's, not the helper's own.
        const boost::source_location where = boost::get_throw_location(e);
        EXPECT_STREQ(where.function_name(), "FailsToOpenTheCard");
        EXPECT_EQ(static_cast<int>(where.line()), raiseLine);
        EXPECT_NE(std::string(where.file_name()).find("CaptureErrorTest.cpp"), std::string::npos) << where.file_name();
    }
}

}  // namespace
}  // namespace PluginTests
