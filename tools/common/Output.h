// Checked writes: every write of a tool's output either completes or ends the
// run with a WriteError that names the stream and the reason.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace Vornet::Grabix::Tools {

// A write that failed. The message reads `cannot write to <stream>: <reason>`.
struct WriteError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Unbuffered, checked writes to one file descriptor; the descriptor stays
// owned by whoever opened it. One thread at a time may use an instance.
//
// Windows: the bytes go to the descriptor's handle as they are (no CR is put
// before LF: lines end as on Linux), except on a console, which gets the
// UTF-8 text as UTF-16 (WriteConsoleW), so that it shows every character
// whatever the console's code page.
class OutputStream {
public:
    // `name` is what messages call the stream ("stdout", a file's path).
    OutputStream(int fd, std::string name);

    // Writes all of `text`, retrying after signals, short writes and a
    // non-blocking descriptor that is full. Throws WriteError when the
    // descriptor refuses (full disk, closed pipe with SIGPIPE ignored, closed
    // descriptor; on Windows a pipe whose reader went away, a handle not open
    // for writing); what was written before stays written.
    void Write(std::string_view text);

    // True once the reading end of a pipe or socket has gone, or a terminal hung
    // up: the next Write would fail. Never blocks; false for files, and always
    // false on Windows (a pipe there tells only on the next write).
    bool ReaderGone() const;

    // Closes the descriptor, reporting what the kernel reports only then (a
    // network file system's delayed error) as WriteError. Call once, at the end.
    void Close();

    int Fd() const { return fd; }
    const std::string& Name() const { return name; }

private:
    int fd;
    std::string name;
};

// Immortal streams over descriptors 1 and 2. Only the tool's main thread
// writes to them (or one thread at a time, by the tool's own rule).
OutputStream& StandardOutput();
OutputStream& StandardError();

}  // namespace Vornet::Grabix::Tools
