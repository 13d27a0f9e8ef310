// Small file-system helpers shared by the plug-ins' device sources.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace Vornet {
namespace Grabix {
namespace Plugins {

// The most a plug-in reads of a file it was not told the size of, unless the
// caller gives its own limit: one page of sysfs attributes is 4 KiB.
constexpr std::size_t kDefaultReadLimit = 1024 * 1024;

// Reads what is left of the open file `descriptor` into `text`, up to its
// end or `limit` bytes. Returns false with `error` set to the errno value
// when a read fails, or to EFBIG when the file holds more than `limit` bytes
// (`text` then holds the first `limit`). A descriptor opened with O_NONBLOCK
// that has nothing to read fails with EAGAIN instead of waiting. Any thread.
bool ReadRemaining(int descriptor, std::string& text, int& error, std::size_t limit = kDefaultReadLimit);

// Reads the whole file at `path` into `text`, at most `limit` bytes. Only a
// regular file is read (the kernel's /proc and /sys files are regular files
// too): a FIFO, device, socket or directory is refused before anything is
// read, with `error` set to EINVAL, so that it can neither block the caller
// nor feed it without end. Opens with O_NONBLOCK | O_CLOEXEC. Returns false
// with `error` set to the errno value when the file cannot be opened or
// read, EINVAL as said, or EFBIG when it is larger than `limit`. Describe the
// failure with DescribeReadError. Any thread.
bool ReadTextFile(const std::string& path, std::string& text, int& error, std::size_t limit = kDefaultReadLimit);

// Opens `path` for reading with O_NONBLOCK | O_CLOEXEC and returns the
// descriptor when it is a regular file; otherwise -1 with `error` set as
// ReadTextFile sets it. A path that is no regular file is refused before it
// is opened, and what was opened is checked again. The caller owns the
// descriptor. Any thread.
int OpenRegularFile(const std::string& path, int& error);

// The failure `error` of ReadTextFile, ReadRemaining or OpenRegularFile as
// text for a log line or an exception: the errno text, or what EINVAL and
// EFBIG mean there, with `limit` the limit the read used.
std::string DescribeReadError(int error, std::size_t limit = kDefaultReadLimit);

// Reads a one-line attribute file (sysfs style) without its trailing white
// space. Returns an empty string when the file is missing or unreadable.
std::string ReadAttribute(const std::string& path);

// The names in directory `path`, "." and ".." left out, sorted. Returns false
// with `error` set when the directory cannot be read.
bool ListDirectory(const std::string& path, std::vector<std::string>& names, int& error);

// The canonical form of `path` (absolute, symbolic links resolved), or an
// empty string when it cannot be resolved.
std::string CanonicalPath(const std::string& path);

// The value of environment variable `name`, or `fallback` when it is unset or
// empty, or when the process runs with set-user-ID or set-group-ID rights. Read it on the thread that creates a
// monitor, not on its thread.
std::string GetEnvironment(const char* name, const std::string& fallback);

}  // namespace Plugins
}  // namespace Grabix
}  // namespace Vornet
