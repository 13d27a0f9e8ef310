// Capturing the calling thread's call stack as readable text.
#pragma once

#include <string>

#include "foundation/Export.h"

namespace Vornet {

// Returns the calling thread's current call stack, one frame a line, with
// function names (and source file and line where debug information has them).
// Any thread. Throws std::bad_alloc when memory runs out; otherwise never fails.
GRABIX_FOUNDATION_API std::string GetCallStack();

}  // namespace Vornet
