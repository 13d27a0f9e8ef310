// A FUSE file system for the import tests: passes a backing folder through,
// but every read that covers byte kFlipOffset of a file returns that byte
// inverted, so that a copy read back for verification differs from what was
// written. Reads bypass the page cache (direct I/O).
//   grabix-test-flipfs BACKING MOUNTPOINT [FUSE OPTIONS]
#define FUSE_USE_VERSION 31
#include <fuse3/fuse.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Forwards file operations on the mount to the same paths under a backing folder and reports
// failures as negative errno values, which is the form FUSE expects. main stores the folder before
// fuse_main starts dispatching. Open and Create put a descriptor into file->fh; Read, Write and
// Fsync work on it until Release closes it, while the other handlers go by path. Only Read changes
// data, and only in the reply buffer, so the backing file keeps the bytes that were written.
constexpr off_t kFlipOffset = 1000;
std::string backing;

// FUSE paths start with a slash, so plain joining works: "/b" and "/x/y" give "/b/x/y".
std::string Real(const char* path) { return backing + path; }

int GetAttr(const char* path, struct stat* info, fuse_file_info*) {
    // lstat reports a symbolic link as itself, so the kernel can follow it within the mount.
    return ::lstat(Real(path).c_str(), info) == 0 ? 0 : -errno;
}

// Passing offset 0 to fill hands over the listing in one pass, so the offset parameter is not
// needed.
int ReadDir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*, fuse_readdir_flags) {
    DIR* dir = ::opendir(Real(path).c_str());
    if (!dir) return -errno;
    while (dirent* entry = ::readdir(dir)) fill(buffer, entry->d_name, nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    ::closedir(dir);
    return 0;
}

int Open(const char* path, fuse_file_info* file) {
    const int fd = ::open(Real(path).c_str(), file->flags);
    if (fd < 0) return -errno;
    file->fh = static_cast<uint64_t>(fd);
    // Without this a read could be answered from pages cached at write time, and Read would never
    // get to invert the byte.
    file->direct_io = 1;
    return 0;
}

int Create(const char* path, mode_t mode, fuse_file_info* file) {
    // O_CREAT is added so that the file is made whatever flags arrive.
    const int fd = ::open(Real(path).c_str(), file->flags | O_CREAT, mode);
    if (fd < 0) return -errno;
    file->fh = static_cast<uint64_t>(fd);
    file->direct_io = 1;
    return 0;
}

int Read(const char*, char* buffer, size_t size, off_t offset, fuse_file_info* file) {
    const ssize_t count = ::pread(static_cast<int>(file->fh), buffer, size, offset);
    if (count < 0) return -errno;
    // A read of 600 bytes at offset 512 covers 512 to 1111, so buffer[488] is inverted. The test
    // uses count, not size: a short read that ends before the byte, or a count of 0 at end of
    // file, touches nothing. Files of 1000 bytes or fewer come back unchanged.
    if (offset <= kFlipOffset && kFlipOffset < offset + count) buffer[kFlipOffset - offset] ^= 0xff;
    return static_cast<int>(count);
}

int Write(const char*, const char* buffer, size_t size, off_t offset, fuse_file_info* file) {
    const ssize_t count = ::pwrite(static_cast<int>(file->fh), buffer, size, offset);
    // A short write is passed on as its count, not as an error.
    return count < 0 ? -errno : static_cast<int>(count);
}

int Release(const char*, fuse_file_info* file) {
    ::close(static_cast<int>(file->fh));
    return 0;
}

int Fsync(const char*, int, fuse_file_info* file) { return ::fsync(static_cast<int>(file->fh)) == 0 ? 0 : -errno; }
int Unlink(const char* path) { return ::unlink(Real(path).c_str()) == 0 ? 0 : -errno; }
int MakeDir(const char* path, mode_t mode) { return ::mkdir(Real(path).c_str(), mode) == 0 ? 0 : -errno; }
int RemoveDir(const char* path) { return ::rmdir(Real(path).c_str()) == 0 ? 0 : -errno; }
int Rename(const char* from, const char* to, unsigned int) {
    return ::rename(Real(from).c_str(), Real(to).c_str()) == 0 ? 0 : -errno;
}
int Truncate(const char* path, off_t size, fuse_file_info*) {
    return ::truncate(Real(path).c_str(), size) == 0 ? 0 : -errno;
}
int StatFs(const char* path, struct statvfs* info) { return ::statvfs(Real(path).c_str(), info) == 0 ? 0 : -errno; }
int Utimens(const char* path, const timespec times[2], fuse_file_info*) {
    return ::utimensat(AT_FDCWD, Real(path).c_str(), times, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : -errno;
}
int Chmod(const char* path, mode_t mode, fuse_file_info*) {
    return ::chmod(Real(path).c_str(), mode) == 0 ? 0 : -errno;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s BACKING MOUNTPOINT [FUSE OPTIONS]\n", argv[0]);
        return 2;
    }
    // Give an absolute path, since libfuse may change the working directory before the handlers
    // run.
    backing = argv[1];
    // Zeroed first, so that operations not set below are null and libfuse treats them as not
    // implemented.
    fuse_operations operations{};
    operations.getattr = GetAttr;
    operations.readdir = ReadDir;
    operations.open = Open;
    operations.create = Create;
    operations.read = Read;
    operations.write = Write;
    operations.release = Release;
    operations.fsync = Fsync;
    operations.unlink = Unlink;
    operations.mkdir = MakeDir;
    operations.rmdir = RemoveDir;
    operations.rename = Rename;
    operations.truncate = Truncate;
    operations.statfs = StatFs;
    operations.utimens = Utimens;
    operations.chmod = Chmod;
    // fuse_main sees: program MOUNTPOINT [options...].
    argv[1] = argv[0];
    // For "prog B M -f", argc goes from 4 to 3 and libfuse sees "prog M -f".
    return fuse_main(argc - 1, argv + 1, &operations, nullptr);
}
