// Tests of the raised CaptureException: the types that catch it, what it
// carries, its clones, and the call-stack text it is given.
#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <string>

#include <boost/exception/diagnostic_information.hpp>
#include <boost/exception_ptr.hpp>

#include "CapturedFailure.h"
#include "TestDoubles.h"
#include "foundation/CallStack.h"

namespace UnitTests {
namespace {

// Keeps a call from becoming a tail call, so the caller's frame stays on the stack.
#define GRABIX_TEST_KEEP_FRAME() asm volatile("" ::: "memory")

// The tests look for this function's name in the recorded call stack, so noinline keeps it a frame
// of its own. The factory made here has no creator registered under "Nowhere", and that failed
// lookup is what raises.
__attribute__((noinline)) void RaiseFromMissingCameraMonitor() {
    auto factory = Peer::MakeEmpty();
    factory->CreateCameraMonitor("Nowhere");
    GRABIX_TEST_KEEP_FRAME();
}

// The result passes through a local so that the barrier can stand between the capture and the
// return. Returning the call directly could let it become a jump that drops this frame, whose name
// the CallStack test expects.
__attribute__((noinline)) std::string CallStackOfThisHelper() {
    std::string stack = Vornet::GetCallStack();
    GRABIX_TEST_KEEP_FRAME();
    return stack;
}

// Counts matches that do not overlap, because each search resumes after the end of the last match:
// "aa" occurs twice in "aaaa". `part` must not be empty, or the search would find the same
// position forever.
std::size_t CountOf(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

// Lets the language's own handler matching decide: a type matches only if it is the thrown type or
// an accessible, unambiguous base of it. A false result therefore means either that nothing was
// thrown or that the exception reached the catch-all.
template <class Caught>
bool CaughtAs() {
    try {
        RaiseFromMissingCameraMonitor();
    } catch (const Caught&) {
        return true;
    } catch (...) {
    }
    return false;
}

TEST(CaptureExceptionShape, EveryBaseCatchesIt) {
    struct Case {
        const char* name;
        // Each CaughtAs instantiation has this one signature, so checks for different types fit in
        // one table.
        bool (*caught)();
    };
    const Case cases[] = {
        {"boost::wrapexcept<CaptureException>", &CaughtAs<boost::wrapexcept<CaptureException>>},
        {"boost::exception_detail::clone_base", &CaughtAs<boost::exception_detail::clone_base>},
        {"CaptureException", &CaughtAs<CaptureException>},
        {"Vornet::Exception", &CaughtAs<Vornet::Exception>},
        {"std::exception", &CaughtAs<std::exception>},
        {"boost::exception", &CaughtAs<boost::exception>},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(c.caught());
    }
}

TEST(CaptureExceptionShape, CarriesOneDescriptionOneCallStackAndTheLocation) {
    try {
        RaiseFromMissingCameraMonitor();
        // FAIL returns from the test instead of throwing, so the handler below cannot mistake it
        // for the expected exception.
        FAIL() << "nothing was thrown";
    } catch (const boost::exception& e) {
        // get_error_info gives a null pointer when the exception carries no such tag, so each
        // pointer is asserted before it is dereferenced.
        const std::string* description = boost::get_error_info<Vornet::ErrorDescription>(e);
        ASSERT_NE(description, nullptr);
        EXPECT_EQ(*description, "Cannot find device monitor creator implementation with name: Nowhere");
        const std::string* stack = boost::get_error_info<Vornet::ErrorCallStack>(e);
        ASSERT_NE(stack, nullptr);
        // The stack is the raising thread's: the raise site and our caller.
        EXPECT_NE(stack->find("CreateMonitorImpl"), std::string::npos) << *stack;
        EXPECT_NE(stack->find("RaiseFromMissingCameraMonitor"), std::string::npos) << *stack;

        // The rendered text shows what a log reader would get. Each tag name must occur exactly
        // once, which a tag that was missing or printed twice would break; the later checks look
        // for the thrown type and the place of the throw.
        const std::string diagnostic = boost::diagnostic_information(e);
        EXPECT_EQ(CountOf(diagnostic, "Vornet::TagDescription"), 1u) << diagnostic;
        EXPECT_EQ(CountOf(diagnostic, "Vornet::TagCallStack"), 1u) << diagnostic;
        EXPECT_NE(diagnostic.find("boost::wrapexcept<Vornet::Grabix::CaptureException>"), std::string::npos)
            << diagnostic;
        EXPECT_NE(diagnostic.find("CaptureFactory.cpp"), std::string::npos) << diagnostic;
        EXPECT_NE(diagnostic.find("CreateMonitorImpl"), std::string::npos) << diagnostic;
        EXPECT_NE(diagnostic.find(*description), std::string::npos) << diagnostic;
    }
}

// A handler that prints only what() does not show the description, which travels as attached error
// info. The expected text is taken from a plain std::exception because its wording depends on the
// standard library.
TEST(CaptureExceptionShape, WhatIsTheDefaultTextNotTheDescription) {
    try {
        RaiseFromMissingCameraMonitor();
        FAIL() << "nothing was thrown";
    } catch (const CaptureException& e) {
        const std::string* description = boost::get_error_info<Vornet::ErrorDescription>(e);
        ASSERT_NE(description, nullptr);
        EXPECT_NE(std::string(e.what()), *description);
        EXPECT_EQ(std::string(e.what()), std::string(std::exception().what()));
    }
}

TEST(CaptureExceptionShape, CloneOutlivesTheThrownObject) {
    boost::exception_ptr clone;
    try {
        RaiseFromMissingCameraMonitor();
    } catch (...) {
        // The handle is declared outside the try block, so it keeps the exception available after
        // this handler ends.
        clone = boost::current_exception();
    }
    // The thrown object is gone now; the clone carries everything it did.
    ASSERT_TRUE(clone);
    const CapturedFailure failure = CaptureFailure([&] { boost::rethrow_exception(clone); });
    ASSERT_TRUE(failure.raised) << failure.other;
    EXPECT_EQ(failure.description, "Cannot find device monitor creator implementation with name: Nowhere");
    EXPECT_NE(failure.callStack.find("RaiseFromMissingCameraMonitor"), std::string::npos) << failure.callStack;
    EXPECT_EQ(failure.function, "CreateMonitorImpl");
    // Only the presence of a line number is checked, since the exact value moves with every edit
    // of the raising source.
    EXPECT_GT(failure.line, 0u);
    clone = boost::exception_ptr();
}

// The order of preference is the attached description, then what(), then a fixed text for anything
// else. A null pointer gives an empty string.
TEST(DescribeException, GivesTheDescriptionWhenThereIsOneElseWhat) {
    // Attaching info with operator<< returns a reference to the same static type, so the throw
    // still copies a whole Tagged and both of its bases stay catchable.
    struct Tagged : virtual std::exception, virtual boost::exception {
        const char* what() const noexcept override { return "tagged what"; }
    };
    // Without std::exception as a base there is no what() to fall back on, so only the attached
    // description can supply the text.
    struct Untagged : virtual boost::exception {};
    const struct {
        const char* label;
        std::function<void()> raise;
        std::string expected;
    } cases[] = {
        {"raised by the factory", [] { RaiseFromMissingCameraMonitor(); },
         "Cannot find device monitor creator implementation with name: Nowhere"},
        {"std::runtime_error", [] { throw std::runtime_error("plain what"); }, "plain what"},
        {"std and boost exception with a description",
         [] { throw Tagged() << Vornet::ErrorDescription("the description"); }, "the description"},
        {"std and boost exception without one", [] { throw Tagged(); }, "tagged what"},
        {"boost exception only, with a description", [] { throw Untagged() << Vornet::ErrorDescription("boost only"); },
         "boost only"},
        {"not an exception class", [] { throw 42; }, "unknown exception"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::exception_ptr caught;
        try {
            c.raise();
        } catch (...) {
            caught = std::current_exception();
        }
        ASSERT_TRUE(caught);
        EXPECT_EQ(Vornet::DescribeException(caught), c.expected);
        // Rethrowing gives access to the overload that takes a std::exception, which must agree
        // with the pointer overload. Untagged and the thrown int end in the catch-all, as that
        // overload cannot accept them.
        try {
            std::rethrow_exception(caught);
        } catch (const std::exception& error) {
            EXPECT_EQ(Vornet::DescribeException(error), c.expected);
        } catch (...) {
        }
    }
    EXPECT_EQ(Vornet::DescribeException(std::exception_ptr()), "");
}

TEST(CallStack, NamesTheCallingFunctions) {
    const std::string stack = CallStackOfThisHelper();
    ASSERT_FALSE(stack.empty());
    EXPECT_NE(stack.find("CallStackOfThisHelper"), std::string::npos) << stack;
    // The TEST macro builds the test's class name from this name, so it shows up in the frame of
    // the test body.
    EXPECT_NE(stack.find("NamesTheCallingFunctions"), std::string::npos) << stack;
    // Capture itself is not part of the text.
    EXPECT_EQ(stack.find("GetCallStack"), std::string::npos) << stack;
    // At least three line breaks are required, so a text with just the helper and the test body on
    // two lines would not pass.
    EXPECT_GT(CountOf(stack, "\n"), 2u) << stack;
}

}  // namespace
}  // namespace UnitTests
