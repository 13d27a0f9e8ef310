// Raising CaptureException from plug-in code, and describing system errors.
#pragma once

#include <string>

#include <boost/assert/source_location.hpp>

namespace Vornet {
namespace Grabix {
namespace Plugins {

// Throws boost::wrapexcept<CaptureException> carrying `description`, the
// calling thread's call stack and the caller's source location: `where`
// defaults to the place of the call (the compiler's built-ins are evaluated
// there, and give the unqualified function name at any language standard).
// std::bad_alloc instead when memory runs out. Any thread.
[[noreturn]] void RaiseCaptureError(const std::string& description,
                                    const boost::source_location& where = boost::source_location(__builtin_FILE(),
                                                                                                 __builtin_LINE(),
                                                                                                 __builtin_FUNCTION()));

// The text of errno value `error` ("No such file or directory"). Any thread.
std::string DescribeErrno(int error);

}  // namespace Plugins
}  // namespace Grabix
}  // namespace Vornet
