// Raising CaptureException from plug-in code, and describing system errors.
#include "support/CaptureError.h"

#include <system_error>

#include <boost/throw_exception.hpp>

#include "foundation/CallStack.h"
#include "interfaces/CaptureException.h"

namespace Vornet {
namespace Grabix {
namespace Plugins {

void RaiseCaptureError(const std::string& description, const boost::source_location& where) {
    boost::throw_exception(CaptureException() << ErrorDescription(description) << ErrorCallStack(GetCallStack()),
                           where);
}

std::string DescribeErrno(int error) {
    // The C library's text, taken thread-safely on every platform.
    return std::generic_category().message(error);
}

}  // namespace Plugins
}  // namespace Grabix
}  // namespace Vornet
