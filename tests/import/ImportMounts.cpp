// Real mounts for the import tests: tmpfs, an ext4 loop image, FAT32 and
// exFAT images through their FUSE drivers, and the byte-flipping FUSE file
// system; each under a fresh folder, unmounted by the destructor.
#include "ImportMounts.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace ImportTests {

// Makes throwaway mounts below a scratch folder and takes them down again. Callers ask
// WhyUnavailable first, because Mount throws when a step fails. Mount and MountFlipFs describe
// each mount in an Entry, which Find, KillDriver, Remount and the destructor then work from. FUSE
// drivers are child processes started by StartFuse, which returns only when the mount answers;
// their pid stays in the Entry until they are reaped.
ScratchDir::ScratchDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/grabix-import-XXXXXX";
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp " + pattern + ": " + std::strerror(errno));
    // The resolved path is kept because IsMounted compares it as text with the kernel's mount
    // table, which lists paths without symbolic links.
    path = fs::canonical(pattern);
}

ScratchDir::~ScratchDir() {
    std::error_code ignored;
    // The overload with an error code is used since a destructor must not throw.
    fs::remove_all(path, ignored);
}

// Output is appended to what the string already holds, and stderr is left out unless the command
// redirects it.
int RunShell(const std::string& command, std::string* output) {
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return -1;
    std::array<char, 4096> buffer;
    std::size_t count;
    // Reads to the end even when no output is wanted, so that the command cannot block on a full
    // pipe before pclose waits for it.
    while ((count = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) {
        if (output) output->append(buffer.data(), count);
    }
    const int status = ::pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

const char* ToText(FileSystem type) {
    switch (type) {
        case FileSystem::Tmpfs:
            return "tmpfs";
        case FileSystem::Ext4:
            return "ext4";
        case FileSystem::Fat32:
            return "fat32";
        case FileSystem::Exfat:
            return "exfat";
    }
    return "?";
}

namespace {

bool IsMounted(const fs::path& mountPoint) {
    std::ifstream table("/proc/self/mountinfo");
    std::string line;
    // The space on each side makes the whole field match: "fat32-1" is not found in a line for
    // "fat32-10".
    const std::string needle = " " + mountPoint.string() + " ";
    while (std::getline(table, line)) {
        if (line.find(needle) != std::string::npos) return true;
    }
    return false;
}

std::string Quoted(const fs::path& path) { return "'" + path.string() + "'"; }

void Check(int status, const std::string& command) {
    if (status != 0) throw std::runtime_error("'" + command + "' exited with " + std::to_string(status));
}

void Shell(const std::string& command, std::string* output = nullptr) { Check(RunShell(command, output), command); }

void MakeImage(const fs::path& image, unsigned sizeMiB) {
    std::ofstream(image).close();
    // Growing an empty file leaves it sparse, so blocks are used only as they are written. A size
    // of 48 gives 48 << 20 = 50331648 bytes.
    fs::resize_file(image, std::uintmax_t(sizeMiB) << 20);
}

bool HasProgram(const char* name) { return RunShell(std::string("command -v ") + name + " >/dev/null 2>&1") == 0; }

}  // namespace

std::string Mounts::WhyUnavailable() {
    if (::geteuid() != 0) return "real mounts need root";
    ScratchDir probe;
    // Being root is not enough in many containers, so a real mount is tried. It is detached before
    // probe's destructor removes the folder.
    if (::mount("grabix-import-test", probe.Path().c_str(), "tmpfs", 0, "size=1m") != 0) {
        return std::string("cannot mount a tmpfs here (") + std::strerror(errno) + "): real mounts need CAP_SYS_ADMIN";
    }
    ::umount2(probe.Path().c_str(), MNT_DETACH);
    return "";
}

std::string Mounts::WhyUnavailable(FileSystem type) {
    // The general reason comes first, as no type can be mounted without it; after that only the
    // tools of this type matter.
    const std::string general = WhyUnavailable();
    if (!general.empty()) return general;
    switch (type) {
        case FileSystem::Tmpfs:
            return "";
        case FileSystem::Ext4:
            return HasProgram("mkfs.ext4") ? "" : "mkfs.ext4 is missing (Debian e2fsprogs)";
        case FileSystem::Fat32:
            if (!fs::exists("/dev/fuse")) return "/dev/fuse is missing";
            return HasProgram("mkfs.vfat") && HasProgram("fusefat")
                       ? ""
                       : "mkfs.vfat or fusefat is missing (Debian dosfstools, fusefat)";
        case FileSystem::Exfat:
            if (!fs::exists("/dev/fuse")) return "/dev/fuse is missing";
            return HasProgram("mkfs.exfat") && HasProgram("mount.exfat-fuse") && HasProgram("losetup")
                       ? ""
                       : "mkfs.exfat, mount.exfat-fuse or losetup is missing (Debian exfatprogs, exfat-fuse, mount)";
    }
    return "";
}

Mounts::~Mounts() {
    // Newest first, so that a file system stacked on another mount goes before the one it uses.
    // This body runs before the scratch member is destroyed, so the mounts are gone when the
    // folder is deleted.
    for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
        ::umount2(entry->mountPoint.c_str(), MNT_DETACH);
        if (entry->driver > 0) {
            ::kill(entry->driver, SIGKILL);
            ::waitpid(entry->driver, nullptr, 0);
        }
        // Comes after the driver has been killed and reaped, since a running driver would still
        // hold the loop device open.
        if (!entry->loop.empty()) RunShell("losetup -d " + entry->loop + " 2>/dev/null");
    }
}

// The command must stay in the foreground: the forked pid is taken for the driver's, and a program
// that puts itself in the background would look as if it had ended.
void Mounts::StartFuse(Entry& entry, const std::vector<std::string>& command) {
    const pid_t child = ::fork();
    if (child < 0) throw std::runtime_error("fork failed");
    // The child must never return into the test program. If execvp fails, _exit ends it with 127
    // without running the parent's exit handlers or destructors.
    if (child == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        std::vector<char*> arguments;
        for (const std::string& part : command) arguments.push_back(const_cast<char*>(part.c_str()));
        arguments.push_back(nullptr);
        ::execvp(arguments[0], arguments.data());
        ::_exit(127);
    }
    entry.driver = child;
    // 500 rounds of 10 ms make up the 5 s named in the error below.
    for (int i = 0; i < 500; ++i) {
        // Listed, and answering: a listed mount point whose stat fails
        // (ENOTCONN) is not the new driver's yet.
        struct stat status;
        if (IsMounted(entry.mountPoint) && ::stat(entry.mountPoint.c_str(), &status) == 0) return;
        // WNOHANG returns the pid only once the child has ended, and that call reaps it. The pid
        // is then cleared, because the system may give it to another process.
        if (::waitpid(child, nullptr, WNOHANG) == child) {
            entry.driver = -1;
            throw std::runtime_error(command[0] + " ended without mounting " + entry.mountPoint.string());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    struct stat status;
    const std::string answer =
        ::stat(entry.mountPoint.c_str(), &status) == 0 ? "" : std::string(": ") + std::strerror(errno);
    throw std::runtime_error(command[0] + " did not mount " + entry.mountPoint.string() + " within 5 s" + answer);
}

fs::path Mounts::Mount(FileSystem type, unsigned sizeMiB) {
    // The running number keeps names apart, as in "fat32-0" and "tmpfs-1", so mounts of one type
    // never share a folder or an image.
    const std::string name = std::string(ToText(type)) + "-" + std::to_string(next++);
    Entry entry;
    entry.type = type;
    entry.mountPoint = scratch.Path() / name;
    entry.image = scratch.Path() / (name + ".img");
    fs::create_directories(entry.mountPoint);
    switch (type) {
        case FileSystem::Tmpfs: {
            const std::string options = "size=" + std::to_string(sizeMiB) + "m";
            if (::mount("grabix-import-test", entry.mountPoint.c_str(), "tmpfs", 0, options.c_str()) != 0) {
                throw std::runtime_error("mounting a tmpfs on " + entry.mountPoint.string() + ": " +
                                         std::strerror(errno));
            }
            break;
        }
        case FileSystem::Ext4:
            MakeImage(entry.image, sizeMiB);
            Shell("mkfs.ext4 -q -F " + Quoted(entry.image) + " >/dev/null 2>&1");
            Shell("mount -o loop " + Quoted(entry.image) + " " + Quoted(entry.mountPoint));
            break;
        case FileSystem::Fat32:
            // FAT32 needs a minimum number of clusters, so small requests are raised: 16 becomes
            // 40, while 48 stays.
            MakeImage(entry.image, sizeMiB < 40 ? 40 : sizeMiB);
            Shell("mkfs.vfat -F 32 " + Quoted(entry.image) + " >/dev/null 2>&1");
            StartFuse(entry, {"fusefat", "-f", "-o", "rw+", entry.image.string(), entry.mountPoint.string()});
            break;
        case FileSystem::Exfat:
            MakeImage(entry.image, sizeMiB);
            Shell("mkfs.exfat " + Quoted(entry.image) + " >/dev/null 2>&1");
            // losetup picks a free device and prints its name with a line break, which is trimmed
            // below so that the name can serve as an argument.
            Shell("losetup -f --show " + Quoted(entry.image), &entry.loop);
            while (!entry.loop.empty() && entry.loop.back() == '\n') entry.loop.pop_back();
            StartFuse(entry, {"mount.exfat-fuse", "-d", entry.loop, entry.mountPoint.string()});
            break;
    }
    entries.push_back(entry);
    return entry.mountPoint;
}

fs::path Mounts::MountFlipFs(const fs::path& backing) {
    Entry entry;
    entry.type = FileSystem::Tmpfs;
    entry.mountPoint = scratch.Path() / ("flip-" + std::to_string(next++));
    fs::create_directories(entry.mountPoint);
    // No image or loop device is set, so the destructor only has to unmount and end the driver.
    StartFuse(entry, {GRABIX_TEST_FLIPFS, backing.string(), entry.mountPoint.string(), "-f"});
    entries.push_back(entry);
    return entry.mountPoint;
}

// Paths are compared as they are, so pass the one that Mount returned. The reference holds until
// another mount is added.
Mounts::Entry& Mounts::Find(const fs::path& mountPoint) {
    for (Entry& entry : entries) {
        if (entry.mountPoint == mountPoint) return entry;
    }
    throw std::runtime_error(mountPoint.string() + " is not a test mount");
}

void Mounts::KillDriver(const fs::path& mountPoint) {
    Entry& entry = Find(mountPoint);
    if (entry.driver <= 0) throw std::runtime_error(mountPoint.string() + " has no FUSE driver");
    ::kill(entry.driver, SIGKILL);
    ::waitpid(entry.driver, nullptr, 0);
    // The dead mount stays in place and fails when it is read. The cleared pid tells Remount and
    // the destructor that there is nothing left to stop.
    entry.driver = -1;
}

void Mounts::Remount(const fs::path& mountPoint) {
    Entry& entry = Find(mountPoint);
    // Flags of 0 make a busy mount fail here, where MNT_DETACH would hide it. Waiting for the
    // driver to exit matters too: a new one must not open the image while the old one is still
    // writing.
    if (entry.driver > 0) {
        // A clean unmount: the driver writes what it holds to the image and ends.
        if (::umount2(entry.mountPoint.c_str(), 0) != 0) {
            throw std::runtime_error("unmounting " + mountPoint.string() + ": " + std::strerror(errno));
        }
        ::waitpid(entry.driver, nullptr, 0);
        entry.driver = -1;
    }
    ::umount2(entry.mountPoint.c_str(), MNT_DETACH);
    // The detach above clears the dead mount that KillDriver leaves. After a clean unmount it
    // finds nothing, and its error is ignored.
    if (entry.type == FileSystem::Fat32) {
        StartFuse(entry, {"fusefat", "-f", "-o", "rw+", entry.image.string(), entry.mountPoint.string()});
    } else if (entry.type == FileSystem::Exfat) {
        StartFuse(entry, {"mount.exfat-fuse", "-d", entry.loop, entry.mountPoint.string()});
    } else {
        throw std::runtime_error(mountPoint.string() + " is not a FUSE mount");
    }
}

}  // namespace ImportTests
