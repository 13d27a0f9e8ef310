// Text at the Windows API boundary for the plug-ins: UTF-8 to and from
// UTF-16, and system error codes as readable UTF-8 text.
#pragma once

#include <string>

namespace Vornet {
namespace Grabix {
namespace Plugins {

// The UTF-16 form of UTF-8 `text`; invalid sequences become U+FFFD. Any
// thread. Throws std::bad_alloc.
std::wstring ToUtf16(const std::string& text);

// The UTF-8 form of UTF-16 `text`; unpaired surrogates become U+FFFD. Any
// thread. Throws std::bad_alloc.
std::string ToUtf8(const std::wstring& text);

// The system's message for GetLastError value `error`, UTF-8, without a
// trailing line break, followed by " (error N)"; "error N" alone when the
// system has no message for it. Any thread. Throws std::bad_alloc.
std::string DescribeWindowsError(unsigned long error);

}  // namespace Plugins
}  // namespace Grabix
}  // namespace Vornet
