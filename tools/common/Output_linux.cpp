// Checked writes over write(2) and poll(2).
#include "tools/common/Output.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace Vornet::Grabix::Tools {
namespace {

// Writes straight to a file descriptor and turns failures into WriteError. Write loops until the
// kernel has taken every byte, waiting in poll while a non-blocking descriptor is full; other
// errors end in Fail, which adds a hint for the common ones.
[[noreturn]] void Fail(const std::string& name, int error) {
    std::string reason = std::strerror(error);
    if (error == EBADF) reason += " (the stream is closed or not open for writing)";
    if (error == EPIPE) reason += " (the reader went away)";
    throw WriteError("cannot write to " + name + ": " + reason);
}

}  // namespace

OutputStream::OutputStream(int fd, std::string name) : fd(fd), name(std::move(name)) {}

void OutputStream::Write(std::string_view text) {
    while (!text.empty()) {
        const ssize_t written = ::write(fd, text.data(), text.size());
        if (written >= 0) {
            // A short write is normal: if 4 of 10 bytes went out, the loop goes on with the other
            // 6.
            text.remove_prefix(static_cast<std::size_t>(written));
            continue;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            pollfd ready{fd, POLLOUT, 0};
            // A poll cut short by a signal just leads to another write, which also reports any
            // error the descriptor has by then.
            if (::poll(&ready, 1, -1) < 0 && errno != EINTR) Fail(name, errno);
            continue;
        }
        Fail(name, errno);
    }
}

bool OutputStream::ReaderGone() const {
    // With no events asked for, poll reports only POLLERR (a pipe without
    // readers), POLLHUP (a hung-up terminal or socket) and POLLNVAL.
    pollfd state{fd, 0, 0};
    // The timeout of 0 makes this a glance, not a wait.
    return ::poll(&state, 1, 0) > 0 && (state.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0;
}

void OutputStream::Close() {
    // Linux has released the descriptor even when close reports EINTR, so a retry could close
    // someone else's.
    if (::close(fd) != 0 && errno != EINTR) Fail(name, errno);
}

OutputStream& StandardOutput() {
    // Never deleted, so code running during static destruction can still write.
    static OutputStream* const stream = new OutputStream(STDOUT_FILENO, "stdout");
    return *stream;
}

OutputStream& StandardError() {
    static OutputStream* const stream = new OutputStream(STDERR_FILENO, "stderr");
    return *stream;
}

}  // namespace Vornet::Grabix::Tools
