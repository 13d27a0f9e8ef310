// UTF-16 to UTF-8 conversion and system error messages on Windows.
#include <windows.h>

#include <memory>

#include "foundation/WindowsText.h"

namespace Vornet {
namespace Windows {

// Turns UTF-16 text and Windows error codes into UTF-8 strings. DescribeError asks the system for
// the message, trims it, converts it through ToUtf8, then fills in the subject and appends the
// code. Both functions keep their state in locals, and a failed conversion yields an empty string.
std::string ToUtf8(const std::wstring& text) {
    if (text.empty()) return std::string();
    const int wideLength = static_cast<int>(text.size());
    // A first call with no output buffer only measures. The explicit length means no terminator is
    // counted, so `result` gets exactly the text's bytes.
    const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), wideLength, nullptr, 0, nullptr, nullptr);
    if (length <= 0) return std::string();
    std::string result(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), wideLength, &result[0], length, nullptr, nullptr);
    return result;
}

std::string DescribeError(unsigned long error, const std::string& subject) {
    const std::string code = "error " + std::to_string(error);
    wchar_t* buffer = nullptr;
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    // The system allocated the buffer: it is given back however we leave.
    struct LocalFreer {
        void operator()(wchar_t* text) const noexcept { LocalFree(text); }
    };
    std::unique_ptr<wchar_t, LocalFreer> owned(buffer);
    if (length == 0 || !buffer) return code;
    std::wstring message(buffer, length);
    while (!message.empty() && (message.back() == L'\r' || message.back() == L'\n' || message.back() == L' ')) {
        message.pop_back();
    }
    if (message.empty()) return code;
    std::string text = ToUtf8(message);
    if (!subject.empty()) {
        // The search resumes after the inserted subject, so a subject that itself contains "%1"
        // cannot loop forever.
        for (std::size_t at = text.find("%1"); at != std::string::npos; at = text.find("%1", at + subject.size())) {
            text.replace(at, 2, subject);
        }
    }
    return text + " (" + code + ")";
}

}  // namespace Windows
}  // namespace Vornet
