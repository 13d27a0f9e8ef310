// The few platform file operations the import engine needs, with error codes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

namespace Vornet {
namespace Grabix {
namespace Plugins {
namespace FileIo {

// A move-only owner of one open file (a descriptor on Linux, a HANDLE on Windows). The empty state
// owns nothing. Not thread-safe by itself: one thread uses it at a time.
class File {
public:
    File() noexcept = default;
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File();

    bool IsOpen() const noexcept { return handle != kNone; }
    // Closes the file; a close error is lost (use Sync before to see write errors).
    void Close() noexcept;

private:
    friend struct Access;
    static constexpr std::intptr_t kNone = -1;
    std::intptr_t handle = kNone;
};

// Every operation below sets `error` (errno values in std::generic_category
// on Linux; on Windows the conditions the callers test, such as file_exists
// and no_space_on_device, in std::generic_category and any other error as its
// GetLastError value in std::system_category) and returns false, or an empty File, or 0, when it fails; it
// clears `error` when it succeeds. Interrupted calls are retried. Any thread.

// Opens an existing file for reading and tells the system it is read once,
// from start to end. Only a regular file is opened: on Linux a FIFO, device
// node, socket or folder is refused before it is opened (so that it can
// neither block the reader nor feed it without end), with `error` set to
// NotARegularFile().
File OpenForReading(const std::filesystem::path& path, std::error_code& error);

// The error OpenForReading sets for a path that is not a regular file;
// Describe gives "it is not a regular file (...)".
std::error_code NotARegularFile();

// Creates `path` for writing (mode 0644 less the umask); fails with
// file_exists when it is there already.
File CreateForWriting(const std::filesystem::path& path, std::error_code& error);

// Reads up to `size` bytes, fewer only at the end of the file. Returns the
// number read: 0 at the end, or on failure with `error` set.
std::size_t Read(File& file, void* buffer, std::size_t size, std::error_code& error);

// Writes all `size` bytes. False with `error` set (no_space_on_device for a
// full disk) when fewer could be written.
bool Write(File& file, const void* buffer, std::size_t size, std::error_code& error);

// Starts writing `length` bytes from `offset` of the file to the disk
// without waiting, so that a later Sync has less left to do. Advisory:
// never fails.
void StartWriteBack(File& file, std::uint64_t offset, std::uint64_t length) noexcept;

// Flushes the file's data and metadata to the disk.
bool Sync(File& file, std::error_code& error);

// Asks the system to forget the cached pages of an open, synced file, so
// that the next read comes from the disk. Advisory: never fails.
void DropCache(File& file) noexcept;

// Flushes directory `path`, so that names created or renamed in it last.
bool SyncDirectory(const std::filesystem::path& path, std::error_code& error);

// Renames `from` to `to` in one step, replacing `to` when it exists.
bool Rename(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& error);

// The bytes an unprivileged writer may still use on the file system that
// holds `path`; 0 with `error` set on failure.
std::uint64_t FreeSpace(const std::filesystem::path& path, std::error_code& error);

// Opens (creating it) the lock file `path` and takes an exclusive lock on it
// without waiting; the lock lasts while the returned File is open. Fails with
// resource_unavailable_try_again (held by another process or File) and, where
// the file system has no locks, with operation_not_supported or
// no_lock_available.
File LockExclusive(const std::filesystem::path& path, std::error_code& error);

// The text of an error code, for descriptions ("No space left on device").
std::string Describe(const std::error_code& error);

}  // namespace FileIo
}  // namespace Plugins
}  // namespace Grabix
}  // namespace Vornet
