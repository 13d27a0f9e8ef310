// Whether a descriptor is a terminal a person watches, and how wide it is.
#pragma once

namespace Vornet::Grabix::Tools {

// True when `fd` is a terminal that redraws one line in place (a progress
// bar) and TERM is not "dumb". Linux: a tty. Windows: a console that takes
// the terminal escapes the bar uses (virtual terminal processing, which this
// turns on for the console when it is off). Any thread.
bool IsInteractiveTerminal(int fd);

// The terminal's width in columns (on Windows the console window's); 80 when
// `fd` is no terminal or does not say.
int TerminalColumns(int fd);

}  // namespace Vornet::Grabix::Tools
