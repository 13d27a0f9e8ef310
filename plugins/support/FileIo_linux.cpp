// The import engine's file operations on Linux: descriptors, fsync, flock.
#include "support/FileIo.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <utility>

#include "support/Files.h"

namespace Vornet {
namespace Grabix {
namespace Plugins {
namespace FileIo {

// Carries out the FileIo operations as system calls on the descriptor held in a File. Functions
// that open a file hand the raw descriptor to Access::Adopt, and from then on the File's
// destructor closes it; the others get it back through Access::Descriptor. Functions with an
// `error` parameter clear it first and fill it only on failure, mostly from errno through
// SetErrno. StartWriteBack and DropCache are hints whose results are ignored.
struct Access {
    static int Descriptor(const File& file) { return static_cast<int>(file.handle); }
    static File Adopt(int descriptor) {
        File file;
        file.handle = descriptor;
        return file;
    }
};

namespace {

// Must run straight after the failed call, before anything else that may change errno.
void SetErrno(std::error_code& error) { error.assign(errno, std::generic_category()); }

// The category of NotARegularFile, described as the plug-ins' file readers
// describe that refusal.
class NotRegularCategoryType final : public std::error_category {
public:
    const char* name() const noexcept override { return "grabix-file-type"; }
    std::string message(int code) const override { return DescribeReadError(code); }
};

// Immortal: an import's thread may still describe an error while the
// process exits.
const std::error_category& NotRegularCategory() {
    static const NotRegularCategoryType* const category = new NotRegularCategoryType;
    return *category;
}

}  // namespace

// Resetting the handle makes a second Close, or the destructor after an explicit Close, do
// nothing, so a descriptor number reused elsewhere is not closed by mistake.
void File::Close() noexcept {
    if (handle != kNone) ::close(static_cast<int>(handle));
    handle = kNone;
}

// The value has to stay EINVAL: message() passes it to DescribeReadError, which chooses its text
// by that number.
std::error_code NotARegularFile() {
    // The code OpenRegularFile gives for a file of another kind.
    return std::error_code(EINVAL, NotRegularCategory());
}

File OpenForReading(const std::filesystem::path& path, std::error_code& error) {
    error.clear();
    int code = 0;
    int descriptor;
    do {
        descriptor = OpenRegularFile(path.string(), code);
    } while (descriptor < 0 && code == EINTR);
    if (descriptor < 0) {
        // EINVAL moves to the private category so that its text names the wrong file kind; ENOENT,
        // for example, stays a plain errno value.
        error = code == EINVAL ? NotARegularFile() : std::error_code(code, std::generic_category());
        return File();
    }
    // O_NONBLOCK kept a FIFO's open from waiting; a regular file's reads
    // never wait for it, but clear it so that the descriptor is a plain one.
    const int flags = ::fcntl(descriptor, F_GETFL);
    // A failed F_GETFL returns -1, which must not be written back as a set of flags.
    if (flags >= 0) ::fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK);
    ::posix_fadvise(descriptor, 0, 0, POSIX_FADV_SEQUENTIAL);
    return Access::Adopt(descriptor);
}

File CreateForWriting(const std::filesystem::path& path, std::error_code& error) {
    error.clear();
    int descriptor;
    do {
        // O_EXCL makes the existence check and the creation one step: a taken name fails with
        // EEXIST, which compares equal to file_exists, and the existing file is left untouched.
        descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    } while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0) {
        SetErrno(error);
        return File();
    }
    return Access::Adopt(descriptor);
}

std::size_t Read(File& file, void* buffer, std::size_t size, std::error_code& error) {
    error.clear();
    auto* bytes = static_cast<unsigned char*>(buffer);
    std::size_t done = 0;
    // One read may return less than asked, so the loop goes on until the buffer is full or the
    // file ends. With size 100, reads of 60 and 40 return 100; reads of 60 and 0 return 60.
    while (done < size) {
        const ssize_t count = ::read(Access::Descriptor(file), bytes + done, size - done);
        if (count < 0) {
            if (errno == EINTR) continue;
            SetErrno(error);
            // Bytes read before the failure are not reported although the file position has moved
            // past them. The caller must look at `error` to tell this 0 from the end of the file.
            return 0;
        }
        if (count == 0) break;
        done += static_cast<std::size_t>(count);
    }
    return done;
}

bool Write(File& file, const void* buffer, std::size_t size, std::error_code& error) {
    error.clear();
    const auto* bytes = static_cast<const unsigned char*>(buffer);
    std::size_t done = 0;
    while (done < size) {
        // After a short write the rest follows: if 4 of 10 bytes went out, the next call writes 6
        // from bytes + 4. A later failure leaves those 4 in the file.
        const ssize_t count = ::write(Access::Descriptor(file), bytes + done, size - done);
        if (count < 0) {
            if (errno == EINTR) continue;
            SetErrno(error);
            return false;
        }
        if (count == 0) {
            // A write that makes no progress is a full disk.
            error = std::make_error_code(std::errc::no_space_on_device);
            return false;
        }
        done += static_cast<std::size_t>(count);
    }
    return true;
}

bool Sync(File& file, std::error_code& error) {
    error.clear();
    if (::fsync(Access::Descriptor(file)) == 0) return true;
    SetErrno(error);
    return false;
}

void StartWriteBack(File& file, std::uint64_t offset, std::uint64_t length) noexcept {
    ::sync_file_range(Access::Descriptor(file), static_cast<off64_t>(offset), static_cast<off64_t>(length),
                      SYNC_FILE_RANGE_WRITE);
}

void DropCache(File& file) noexcept { ::posix_fadvise(Access::Descriptor(file), 0, 0, POSIX_FADV_DONTNEED); }

bool SyncDirectory(const std::filesystem::path& path, std::error_code& error) {
    error.clear();
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) {
        SetErrno(error);
        return false;
    }
    // Some file systems (FUSE ones among them) cannot flush a directory; the
    // rename itself is then as durable as they make it.
    const bool synced = ::fsync(descriptor) == 0 || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP;
    // Taken before the close below, which may change errno.
    if (!synced) SetErrno(error);
    ::close(descriptor);
    return synced;
}

bool Rename(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& error) {
    error.clear();
    if (::rename(from.c_str(), to.c_str()) == 0) return true;
    SetErrno(error);
    return false;
}

std::uint64_t FreeSpace(const std::filesystem::path& path, std::error_code& error) {
    error.clear();
    struct statvfs info {};
    if (::statvfs(path.c_str(), &info) != 0) {
        SetErrno(error);
        return 0;
    }
    // f_bavail counts blocks of f_frsize bytes and leaves out those reserved for root: 1000 blocks
    // of 4096 give 4096000 bytes. Widening first keeps the product in 64 bits.
    return static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
}

File LockExclusive(const std::filesystem::path& path, std::error_code& error) {
    error.clear();
    const int descriptor = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (descriptor < 0) {
        SetErrno(error);
        return File();
    }
    // Adopted before locking, so that the failure return below closes the descriptor. A flock lock
    // belongs to this one open, so a second LockExclusive on the same path is refused even within
    // the same process.
    File file = Access::Adopt(descriptor);
    int result;
    do {
        result = ::flock(descriptor, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        if (errno == EWOULDBLOCK) {
            error = std::make_error_code(std::errc::resource_unavailable_try_again);
        } else {
            SetErrno(error);
        }
        return File();
    }
    return file;
}

std::string Describe(const std::error_code& error) { return error.message(); }

}  // namespace FileIo
}  // namespace Plugins
}  // namespace Grabix
}  // namespace Vornet
