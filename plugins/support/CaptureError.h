// Raising CaptureException from plug-in code, and describing system errors.
#pragma once

#include <string>

namespace Vornet {
namespace Grabix {
namespace Plugins {

// Throws boost::wrapexcept<CaptureException> carrying `description`, the
// calling thread's call stack and the throw location. std::bad_alloc instead
// when memory runs out. Any thread.
[[noreturn]] void RaiseCaptureError(const std::string& description);

// The text of errno value `error` ("No such file or directory"). Any thread.
std::string DescribeErrno(int error);

}  // namespace Plugins
}  // namespace Grabix
}  // namespace Vornet
