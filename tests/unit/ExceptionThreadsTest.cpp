// Tests of call stacks and exception clones across threads.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include <boost/exception_ptr.hpp>

#include "CapturedFailure.h"
#include "TestDoubles.h"
#include "foundation/CallStack.h"

namespace GrabixTest {
namespace {

__attribute__((noinline)) void StackOfWorkerThread(std::string& stack) {
    stack = Vornet::GetCallStack();
    asm volatile("" ::: "memory");
}

__attribute__((noinline)) void RaiseOnMainThread() {
    auto factory = Peer::MakeEmpty();
    factory->CreateAVCHDMonitor("Elsewhere");
    asm volatile("" ::: "memory");
}

TEST(ThreadCallStack, IsTheCallingThreadsOwnStack) {
    std::string stack;
    std::thread worker([&] { StackOfWorkerThread(stack); });
    worker.join();
    EXPECT_NE(stack.find("StackOfWorkerThread"), std::string::npos) << stack;
    // The test runner that started the thread is on the main thread's stack only.
    const std::string mainStack = Vornet::GetCallStack();
    ASSERT_NE(mainStack.find("testing::Test::Run"), std::string::npos) << mainStack;
    EXPECT_EQ(stack.find("testing::Test::Run"), std::string::npos) << stack;
}

TEST(ThreadCallStack, ExceptionCloneIsReadOnAnotherThread) {
    boost::exception_ptr clone;
    try {
        RaiseOnMainThread();
    } catch (...) {
        clone = boost::current_exception();
    }
    ASSERT_TRUE(clone);
    CapturedFailure failure;
    std::thread reader([&] {
        failure = CaptureFailure([&] { boost::rethrow_exception(clone); });
        clone = boost::exception_ptr();
    });
    reader.join();
    ASSERT_TRUE(failure.raised) << failure.other;
    EXPECT_EQ(failure.description, "Cannot find device monitor creator implementation with name: Elsewhere");
    // The stack is the raising thread's, not the reader's.
    EXPECT_NE(failure.callStack.find("RaiseOnMainThread"), std::string::npos) << failure.callStack;
    EXPECT_EQ(failure.function, "CreateMonitorImpl");
}

}  // namespace
}  // namespace GrabixTest
