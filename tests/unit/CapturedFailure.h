// Runs a call that should raise a CaptureException and keeps what it carried.
#pragma once

#include <exception>
#include <string>

#include <boost/exception/get_error_info.hpp>
#include <boost/throw_exception.hpp>

#include "interfaces/CaptureException.h"

namespace UnitTests {

struct CapturedFailure {
    // False when the call returned or threw something else.
    bool raised = false;
    // What else was thrown, or "returned" when nothing was.
    std::string other;
    bool hasDescription = false;
    std::string description;
    bool hasCallStack = false;
    std::string callStack;
    std::string file;
    std::string function;
    unsigned line = 0;
    unsigned column = 0;
};

template <class Call>
CapturedFailure CaptureFailure(Call&& call) {
    CapturedFailure failure;
    try {
        call();
        failure.other = "returned";
    } catch (const Vornet::Grabix::CaptureException& e) {
        failure.raised = true;
        if (const std::string* text = boost::get_error_info<Vornet::ErrorDescription>(e)) {
            failure.hasDescription = true;
            failure.description = *text;
        }
        if (const std::string* text = boost::get_error_info<Vornet::ErrorCallStack>(e)) {
            failure.hasCallStack = true;
            failure.callStack = *text;
        }
        const boost::source_location location = boost::get_throw_location(e);
        failure.file = location.file_name();
        failure.function = location.function_name();
        failure.line = location.line();
        failure.column = location.column();
    } catch (const std::exception& e) {
        failure.other = std::string("std::exception: ") + e.what();
    } catch (...) {
        failure.other = "an exception of another type";
    }
    return failure;
}

}  // namespace UnitTests
