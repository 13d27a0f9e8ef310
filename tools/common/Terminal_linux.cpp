// Terminal detection over isatty and TIOCGWINSZ.
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "tools/common/Terminal.h"

namespace Vornet::Grabix::Tools {

// Asks the system about the descriptor on each call and keeps nothing between calls; an unset TERM
// still counts as interactive.
bool IsInteractiveTerminal(int fd) {
    if (::isatty(fd) != 1) return false;
    const char* term = std::getenv("TERM");
    return term == nullptr || std::strcmp(term, "dumb") != 0;
}

int TerminalColumns(int fd) {
    winsize size{};
    // A terminal may report zero columns, which falls through to 80.
    if (::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 80;
}

}  // namespace Vornet::Grabix::Tools
