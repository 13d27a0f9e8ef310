// Capturing the calling thread's call stack as readable text.
#pragma once

#include <string>

#include "foundation/Export.h"

namespace Vornet {

// Returns the calling thread's current call stack, one frame a line, with
// function names where the platform gives them (on Linux: from the modules'
// symbol tables, hidden functions included, with the module and the address in
// it on every line; no source files or lines). The first call reads the symbol
// tables of the modules on the stack, about a millisecond; later calls take
// microseconds. On Windows: names from the modules' COFF symbol tables (or
// dbghelp), module and offset on every line, and file and line where dbghelp
// reads the debug information; the first call also starts dbghelp, a few
// hundred milliseconds. Any thread. Throws std::bad_alloc when memory runs
// out; otherwise never fails.
GRABIX_FOUNDATION_API std::string GetCallStack();

}  // namespace Vornet
