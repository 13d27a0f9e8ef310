// Raising CaptureException from plug-in code, and describing system errors.
#include "support/CaptureError.h"

#include <cstring>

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
    char buffer[256];
    // The GNU strerror_r returns the text, which may or may not be `buffer`.
    return ::strerror_r(error, buffer, sizeof buffer);
}

}  // namespace Plugins
}  // namespace Grabix
}  // namespace Vornet
