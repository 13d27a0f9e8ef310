// Real mounts for the import tests: tmpfs, an ext4 loop image, FAT32 and
// exFAT images through their FUSE drivers, and the byte-flipping FUSE file
// system; each under a fresh folder, unmounted by the destructor.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace ImportTests {

namespace fs = std::filesystem;

// A fresh folder under TMPDIR (or /tmp), removed with its contents.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const fs::path& Path() const { return path; }

private:
    fs::path path;
};

// Runs `command` with /bin/sh; returns its exit status (-1 when it did not
// exit normally) and, when `output` is given, what it printed on stdout.
int RunShell(const std::string& command, std::string* output = nullptr);

enum class FileSystem { Tmpfs, Ext4, Fat32, Exfat };
const char* ToText(FileSystem type);

class Mounts {
public:
    Mounts() = default;
    ~Mounts();
    Mounts(const Mounts&) = delete;
    Mounts& operator=(const Mounts&) = delete;

    // Why mounts cannot be made here, or empty when they can (root that may
    // mount a tmpfs).
    static std::string WhyUnavailable();
    // Why `type` cannot be mounted here (its tools are missing), or empty.
    static std::string WhyUnavailable(FileSystem type);

    // Mounts a new, empty file system of `sizeMiB` and returns its mount
    // point. Throws std::runtime_error naming what failed.
    fs::path Mount(FileSystem type, unsigned sizeMiB);
    // Mounts the byte-flipping file system over `backing`.
    fs::path MountFlipFs(const fs::path& backing);
    // Kills the FUSE driver of `mountPoint` with SIGKILL: reads of the mount
    // then fail with ENOTCONN, as when a card is pulled.
    void KillDriver(const fs::path& mountPoint);
    // Mounts the image of the FUSE mount `mountPoint` again, there: after a
    // clean unmount when its driver runs (so that all it wrote is in the
    // image), or after KillDriver.
    void Remount(const fs::path& mountPoint);

private:
    struct Entry {
        fs::path mountPoint;
        FileSystem type;
        fs::path image;
        std::string loop;  // loop device of an exFAT image
        pid_t driver = -1;
    };
    Entry& Find(const fs::path& mountPoint);
    void StartFuse(Entry& entry, const std::vector<std::string>& command);

    ScratchDir scratch;
    std::vector<Entry> entries;
    int next = 0;
};

}  // namespace ImportTests
