// Text for people: names from devices made safe to print, and sizes, rates and
// durations in short readable units.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace Vornet::Grabix::Tools {

// `text` with every control character written as an escape, so that a name
// from a device or a file system cannot start a new line or drive the
// terminal: \n \r \t \\ and \xNN for other C0 bytes and DEL, \u0080..\u009f for
// C1 characters in UTF-8. On Linux a backslash is doubled so the escaped form
// is unambiguous; on Windows it is the path separator, which no file name can
// hold, and is kept as it is. Other bytes, valid UTF-8 or not, are kept.
std::string EscapeText(std::string_view text);

// 1536 → "1.5 KiB"; below 1024, "NNN B". Binary units up to EiB.
std::string FormatBytes(std::uint64_t bytes);

// Seconds as "M:SS" or "H:MM:SS" (rounded down); negative or non-finite → "?".
std::string FormatDuration(double seconds);

}  // namespace Vornet::Grabix::Tools
