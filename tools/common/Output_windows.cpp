// Checked writes over WriteFile, and WriteConsoleW for a console.
#include "tools/common/Output.h"

#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "foundation/WindowsText.h"

namespace Vornet::Grabix::Tools {
namespace {

// Sends a tool's output to the Windows handle behind a C runtime descriptor. Write asks whether
// that handle is a console: if so the text is converted to UTF-16 for WriteConsoleW, otherwise the
// bytes go unchanged to WriteFile. Both ways loop over bounded pieces until nothing is left, and
// system errors reach Fail as Windows error codes.
[[noreturn]] void Fail(const std::string& name, DWORD error) {
    std::string reason = Windows::DescribeError(error);
    if (error == ERROR_INVALID_HANDLE || error == ERROR_ACCESS_DENIED) {
        reason += " (the stream is closed or not open for writing)";
    }
    if (error == ERROR_NO_DATA || error == ERROR_BROKEN_PIPE) reason += " (the reader went away)";
    throw WriteError("cannot write to " + name + ": " + reason);
}

// The longest piece handed to the console at once.
constexpr std::size_t kConsoleChunk = 8192;

// Writes `text` (UTF-8) to a console as UTF-16; bytes that are not UTF-8 show
// as U+FFFD.
void WriteConsoleText(HANDLE console, const std::string& name, std::string_view text) {
    // The first call only counts UTF-16 units, the second fills the buffer. Units differ from
    // bytes: a euro sign is 3 bytes but 1 unit.
    const int wideLength = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (wideLength <= 0) Fail(name, GetLastError());
    std::wstring wide(static_cast<std::size_t>(wideLength), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), wideLength);
    std::wstring_view rest(wide);
    while (!rest.empty()) {
        DWORD written = 0;
        // 20000 units go out as 8192, 8192 and 3616 when each call takes its whole piece.
        const DWORD count = static_cast<DWORD>(std::min(rest.size(), kConsoleChunk));
        if (!WriteConsoleW(console, rest.data(), count, &written, nullptr)) Fail(name, GetLastError());
        // Success with nothing written would otherwise repeat forever.
        if (written == 0) Fail(name, ERROR_WRITE_FAULT);
        rest.remove_prefix(written);
    }
}

}  // namespace

OutputStream::OutputStream(int fd, std::string name) : fd(fd), name(std::move(name)) {}

void OutputStream::Write(std::string_view text) {
    // Needed for the console path too: MultiByteToWideChar treats a length of 0 as an error.
    if (text.empty()) return;
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    if (handle == INVALID_HANDLE_VALUE || handle == nullptr) Fail(name, ERROR_INVALID_HANDLE);
    DWORD mode = 0;
    // GetConsoleMode succeeds only for console handles, so files and pipes fall through to
    // WriteFile.
    if (GetConsoleMode(handle, &mode)) {
        WriteConsoleText(handle, name, text);
        return;
    }
    while (!text.empty()) {
        DWORD written = 0;
        const DWORD count = static_cast<DWORD>(std::min<std::size_t>(text.size(), 1u << 20));
        if (!WriteFile(handle, text.data(), count, &written, nullptr)) Fail(name, GetLastError());
        // A pipe in non-blocking mode takes nothing while it is full.
        if (written == 0) {
            // Gives the reader time to drain the pipe instead of spinning.
            Sleep(1);
            continue;
        }
        text.remove_prefix(written);
    }
}

bool OutputStream::ReaderGone() const { return false; }

void OutputStream::Close() {
    if (_close(fd) != 0) {
        // _close reports through errno, not GetLastError, hence strerror here instead of Fail.
        throw WriteError("cannot write to " + name + ": " + std::strerror(errno) +
                         (errno == EBADF ? " (the stream is closed)" : ""));
    }
}

OutputStream& StandardOutput() {
    static OutputStream* const stream = new OutputStream(1, "stdout");
    return *stream;
}

OutputStream& StandardError() {
    static OutputStream* const stream = new OutputStream(2, "stderr");
    return *stream;
}

}  // namespace Vornet::Grabix::Tools
