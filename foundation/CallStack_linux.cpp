// Call stacks as text on Linux through Boost.Stacktrace (libbacktrace reads the names,
// files and lines from the modules' symbol tables and debug information).
#include <boost/stacktrace.hpp>

#include "foundation/CallStack.h"

namespace Vornet {

std::string GetCallStack() {
    // Skip this function's own frame: the stack starts at the caller.
    return boost::stacktrace::to_string(boost::stacktrace::stacktrace(1, static_cast<std::size_t>(-1)));
}

}  // namespace Vornet
