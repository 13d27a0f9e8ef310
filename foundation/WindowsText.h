// Text at the Windows API boundary: UTF-16 to UTF-8, and system error codes
// as readable UTF-8 text. Internal to the foundation library.
#pragma once

#include <string>

namespace Vornet {
namespace Windows {

// The UTF-8 form of `text` (UTF-16). Unpaired surrogates become U+FFFD.
// Any thread. Throws std::bad_alloc when memory runs out.
std::string ToUtf8(const std::wstring& text);

// The system's message for error code `error` (a GetLastError value), UTF-8,
// without a trailing line break, followed by " (error N)"; just "error N"
// when the system has no message for it. Messages that name the object of the
// failure as "%1" get `subject` there. Any thread. Throws std::bad_alloc.
std::string DescribeError(unsigned long error, const std::string& subject = std::string());

}  // namespace Windows
}  // namespace Vornet
