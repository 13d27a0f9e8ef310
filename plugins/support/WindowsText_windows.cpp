// UTF-8 and UTF-16 conversions and system error messages on Windows.
#include "support/WindowsText.h"

#include <windows.h>

#include <memory>

namespace Vornet {
namespace Grabix {
namespace Plugins {

// Both converters call the system twice, first without a buffer to learn the length, then to fill
// a string of that size; DescribeWindowsError trims the system's UTF-16 message and passes it
// through ToUtf8.
std::wstring ToUtf16(const std::string& text) {
    // The conversion call fails on a size of zero, so empty text is answered here.
    if (text.empty()) return std::wstring();
    const int size = static_cast<int>(text.size());
    // With an explicit size no terminator is counted: the two UTF-8 bytes of U+00E9 give length 1.
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
    if (length <= 0) return std::wstring();
    std::wstring result(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), size, &result[0], length);
    return result;
}

std::string ToUtf8(const std::wstring& text) {
    if (text.empty()) return std::string();
    const int size = static_cast<int>(text.size());
    const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
    if (length <= 0) return std::string();
    std::string result(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), size, &result[0], length, nullptr, nullptr);
    return result;
}

std::string DescribeWindowsError(unsigned long error) {
    const std::string code = "error " + std::to_string(error);
    wchar_t* buffer = nullptr;
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    struct LocalFreer {
        void operator()(wchar_t* text) const noexcept { LocalFree(text); }
    };
    // The system allocates this buffer, and LocalFree must release it; owning it here covers the
    // early returns and a throwing string.
    std::unique_ptr<wchar_t, LocalFreer> owned(buffer);
    if (length == 0 || !buffer) return code;
    std::wstring message(buffer, length);
    // System messages end in a line break: "Access is denied.\r\n" for 5 becomes "Access is
    // denied. (error 5)".
    while (!message.empty() && (message.back() == L'\r' || message.back() == L'\n' || message.back() == L' ')) {
        message.pop_back();
    }
    if (message.empty()) return code;
    return ToUtf8(message) + " (" + code + ")";
}

}  // namespace Plugins
}  // namespace Grabix
}  // namespace Vornet
