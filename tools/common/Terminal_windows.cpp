// Terminal detection over the console API: GetConsoleMode and the screen buffer's window.
#include <io.h>
#include <windows.h>

#include <cstdlib>
#include <cstring>

#include "tools/common/Terminal.h"

namespace Vornet::Grabix::Tools {
namespace {

HANDLE HandleOf(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

}  // namespace

bool IsInteractiveTerminal(int fd) {
    const HANDLE handle = HandleOf(fd);
    DWORD mode = 0;
    if (handle == INVALID_HANDLE_VALUE || !GetConsoleMode(handle, &mode)) return false;
    const char* term = std::getenv("TERM");
    if (term != nullptr && std::strcmp(term, "dumb") == 0) return false;
    // Consoles before Windows 10 show the bar's escapes as text: plain lines there.
    return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
           SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

int TerminalColumns(int fd) {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    const HANDLE handle = HandleOf(fd);
    if (handle != INVALID_HANDLE_VALUE && GetConsoleScreenBufferInfo(handle, &info)) {
        const int columns = info.srWindow.Right - info.srWindow.Left + 1;
        if (columns > 0) return columns;
    }
    return 80;
}

}  // namespace Vornet::Grabix::Tools
