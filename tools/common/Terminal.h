// Whether a descriptor is a terminal a person watches, and how wide it is.
#pragma once

namespace Vornet::Grabix::Tools {

// True when `fd` is a terminal and TERM is not "dumb": redrawing one line in
// place (a progress bar) works there. Any thread.
bool IsInteractiveTerminal(int fd);

// The terminal's width in columns; 80 when `fd` is no terminal or does not say.
int TerminalColumns(int fd);

}  // namespace Vornet::Grabix::Tools
