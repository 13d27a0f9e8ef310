// The C library boundary of the V4L2 emulator: open, close, ioctl, mmap,
// munmap and poll answer for the device paths of the configuration file named
// by GRABIX_V4L2EMU_CONFIG and pass everything else to the real functions.
//
// Load it with LD_PRELOAD (or link it into a program ahead of the C library).
// The configuration is read again on an open() when the variable or the
// file's modification time changed; a device whose line is unchanged keeps
// its state. Only absolute paths given exactly as configured are emulated.
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "Emulator.h"

#define V4L2EMU_EXPORT extern "C" __attribute__((visibility("default")))

namespace V4l2Emu {

extern thread_local std::uint64_t lastDequeueNs;

const Libc& Real() {
    static const Libc* const libc = [] {
        Libc* functions = new Libc;
        functions->open = reinterpret_cast<decltype(functions->open)>(dlsym(RTLD_NEXT, "open"));
        functions->close = reinterpret_cast<decltype(functions->close)>(dlsym(RTLD_NEXT, "close"));
        functions->ioctl = reinterpret_cast<decltype(functions->ioctl)>(dlsym(RTLD_NEXT, "ioctl"));
        functions->mmap = reinterpret_cast<decltype(functions->mmap)>(dlsym(RTLD_NEXT, "mmap"));
        functions->munmap = reinterpret_cast<decltype(functions->munmap)>(dlsym(RTLD_NEXT, "munmap"));
        functions->poll = reinterpret_cast<decltype(functions->poll)>(dlsym(RTLD_NEXT, "poll"));
        functions->ppoll = reinterpret_cast<decltype(functions->ppoll)>(dlsym(RTLD_NEXT, "ppoll"));
        return functions;
    }();
    return *libc;
}

namespace {

constexpr int kMaxFd = 65536;  // descriptors above this are never emulated

struct Mapping {
    std::weak_ptr<Device> device;
    int buffer;
};

// Process-wide state, immortal: threads of the host may call in at exit.
struct Globals {
    Mutex mutex;
    // Guarded by `mutex`:
    std::map<int, std::shared_ptr<Handle>> handles;
    std::map<std::string, std::shared_ptr<Device>> devices;
    std::map<void*, Mapping> mappings;
    std::string configPath;
    timespec configTime{};
    // Read without the lock, as a fast "not ours" test.
    std::atomic<bool> emulated[kMaxFd] = {};
    std::atomic<int> mappingCount{0};
};

Globals& G() {
    static Globals* const globals = new Globals();
    return *globals;
}

bool IsEmulated(int fd) { return fd >= 0 && fd < kMaxFd && G().emulated[fd].load(std::memory_order_acquire); }

std::shared_ptr<Handle> FindHandle(int fd) {
    if (!IsEmulated(fd)) return nullptr;
    std::lock_guard<Mutex> lock(G().mutex);
    auto found = G().handles.find(fd);
    return found == G().handles.end() ? nullptr : found->second;
}

std::string ReadWholeFile(const std::string& path) {
    std::string text;
    const int fd = Real().open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char chunk[4096];
    ssize_t count;
    while ((count = read(fd, chunk, sizeof chunk)) > 0) text.append(chunk, std::size_t(count));
    Real().close(fd);
    return text;
}

// Reads the configuration again when it changed. Holds G().mutex.
void RefreshConfigLocked() {
    const char* path = std::getenv("GRABIX_V4L2EMU_CONFIG");
    if (!path || !*path) {
        G().devices.clear();
        G().configPath.clear();
        return;
    }
    struct stat status;
    if (stat(path, &status) != 0) return;
    if (G().configPath == path && G().configTime.tv_sec == status.st_mtim.tv_sec &&
        G().configTime.tv_nsec == status.st_mtim.tv_nsec) {
        return;
    }
    G().configPath = path;
    G().configTime = status.st_mtim;
    std::map<std::string, std::shared_ptr<Device>> devices;
    for (DeviceConfig& config : ParseConfig(ReadWholeFile(path))) {
        auto old = G().devices.find(config.path);
        if (old != G().devices.end() && old->second->config.line == config.line) {
            devices[config.path] = old->second;
        } else {
            const std::string key = config.path;
            devices[key] = std::make_shared<Device>(std::move(config));
        }
    }
    G().devices.swap(devices);
}

// Opens `path` when it is an emulated node: returns the new descriptor, or -1
// with errno set; `handled` false means the real open() should run.
int OpenEmulated(const char* path, int flags, bool& handled) {
    handled = false;
    if (!path || path[0] != '/' || !std::getenv("GRABIX_V4L2EMU_CONFIG")) return -1;
    std::shared_ptr<Device> device;
    {
        std::lock_guard<Mutex> lock(G().mutex);
        RefreshConfigLocked();
        auto found = G().devices.find(path);
        if (found == G().devices.end()) return -1;
        device = found->second;
    }
    handled = true;
    {
        std::lock_guard<Mutex> lock(device->mutex);
        if (device->unplugged) {
            errno = ENODEV;
            return -1;
        }
    }
    const int fd = eventfd(0, EFD_NONBLOCK | ((flags & O_CLOEXEC) ? EFD_CLOEXEC : 0));
    if (fd < 0) return -1;
    if (fd >= kMaxFd) {
        Real().close(fd);
        errno = EMFILE;
        return -1;
    }
    auto handle = std::make_shared<Handle>();
    handle->fd = fd;
    handle->nonBlocking = (flags & O_NONBLOCK) != 0;
    handle->device = device;
    Attach(*handle);
    std::lock_guard<Mutex> lock(G().mutex);
    G().handles[fd] = handle;
    G().emulated[fd].store(true, std::memory_order_release);
    return fd;
}

int OpenAny(const char* path, int flags, mode_t mode) {
    bool handled = false;
    const int fd = OpenEmulated(path, flags, handled);
    if (handled) return fd;
    return Real().open(path, flags, mode);
}

void* MapAny(void* address, std::size_t length, int prot, int flags, int fd, off_t offset) {
    std::shared_ptr<Handle> handle = FindHandle(fd);
    if (!handle) return Real().mmap(address, length, prot, flags, fd, offset);
    int memfd = -1, buffer = -1;
    const long long result = MapOffset(*handle, length, offset, flags, &memfd, &buffer);
    if (result < 0) {
        errno = int(-result);
        return MAP_FAILED;
    }
    void* mapped = Real().mmap(address, length, prot, flags, memfd, offset);
    if (mapped == MAP_FAILED) {
        NoteMapped(*handle->device, buffer, -1);
        return mapped;
    }
    std::lock_guard<Mutex> lock(G().mutex);
    G().mappings[mapped] = Mapping{handle->device, buffer};
    G().mappingCount.fetch_add(1);
    return mapped;
}

// poll() over a set that holds emulated descriptors: the real poll waits on
// their eventfds, then their events are replaced by what the device says.
int PollAny(pollfd* fds, nfds_t count, int timeoutMs) {
    std::vector<std::shared_ptr<Handle>> handles(count);
    bool any = false;
    for (nfds_t i = 0; i < count; ++i) {
        handles[i] = FindHandle(fds[i].fd);
        any = any || handles[i];
    }
    if (!any) return Real().poll(fds, count, timeoutMs);

    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        // An event already pending (an error above all, which no eventfd shows) makes the wait zero.
        bool pending = false;
        for (nfds_t i = 0; i < count; ++i) {
            if (handles[i] && PollEvents(*handles[i], fds[i].events) != 0) pending = true;
        }
        int wait = pending ? 0 : timeoutMs;
        if (!pending && timeoutMs > 0) {
            timespec now;
            clock_gettime(CLOCK_MONOTONIC, &now);
            const long elapsed = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
            wait = elapsed >= timeoutMs ? 0 : int(timeoutMs - elapsed);
        }
        // The eventfds are only waited on for reading.
        std::vector<short> asked(count);
        for (nfds_t i = 0; i < count; ++i) {
            asked[i] = fds[i].events;
            if (handles[i]) fds[i].events = POLLIN;
        }
        int ready = Real().poll(fds, count, wait);
        for (nfds_t i = 0; i < count; ++i) fds[i].events = asked[i];
        if (ready < 0) return ready;
        ready = 0;
        for (nfds_t i = 0; i < count; ++i) {
            if (handles[i]) fds[i].revents = PollEvents(*handles[i], fds[i].events);
            if (fds[i].revents) ++ready;
        }
        // A stale wake-up (the buffer was taken meanwhile) waits again for the rest of the time.
        if (ready > 0 || wait == 0) return ready;
    }
}

}  // namespace
}  // namespace V4l2Emu

using namespace V4l2Emu;

// Tells a test that the emulator is loaded.
V4L2EMU_EXPORT int grabix_v4l2emu_version() { return 1; }

// CLOCK_MONOTONIC, in nanoseconds, of the calling thread's last successful
// VIDIOC_DQBUF on an emulated device (0 before the first).
V4L2EMU_EXPORT std::uint64_t grabix_v4l2emu_thread_dequeue_ns() { return lastDequeueNs; }

static mode_t ModeArgument(int flags, va_list arguments) {
    return (flags & (O_CREAT | O_TMPFILE)) ? mode_t(va_arg(arguments, int)) : 0;
}

V4L2EMU_EXPORT int open(const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = ModeArgument(flags, arguments);
    va_end(arguments);
    return OpenAny(path, flags, mode);
}

V4L2EMU_EXPORT int open64(const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = ModeArgument(flags, arguments);
    va_end(arguments);
    return OpenAny(path, flags | O_LARGEFILE, mode);
}

V4L2EMU_EXPORT int __open_2(const char* path, int flags) { return OpenAny(path, flags, 0); }
V4L2EMU_EXPORT int __open64_2(const char* path, int flags) { return OpenAny(path, flags | O_LARGEFILE, 0); }

static int OpenAt(int directory, const char* path, int flags, mode_t mode) {
    if (path && path[0] == '/') {
        bool handled = false;
        const int fd = OpenEmulated(path, flags, handled);
        if (handled) return fd;
    }
    using OpenAtFunction = int (*)(int, const char*, int, ...);
    static const OpenAtFunction real = reinterpret_cast<OpenAtFunction>(dlsym(RTLD_NEXT, "openat"));
    return real(directory, path, flags, mode);
}

V4L2EMU_EXPORT int openat(int directory, const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = ModeArgument(flags, arguments);
    va_end(arguments);
    return OpenAt(directory, path, flags, mode);
}

V4L2EMU_EXPORT int openat64(int directory, const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = ModeArgument(flags, arguments);
    va_end(arguments);
    return OpenAt(directory, path, flags | O_LARGEFILE, mode);
}

V4L2EMU_EXPORT int close(int fd) {
    std::shared_ptr<Handle> handle = FindHandle(fd);
    if (handle) {
        Release(*handle);
        std::lock_guard<Mutex> lock(G().mutex);
        G().emulated[fd].store(false, std::memory_order_release);
        G().handles.erase(fd);
    }
    return Real().close(fd);
}

V4L2EMU_EXPORT int ioctl(int fd, unsigned long request, ...) __THROW {
    va_list arguments;
    va_start(arguments, request);
    void* arg = va_arg(arguments, void*);
    va_end(arguments);
    std::shared_ptr<Handle> handle = FindHandle(fd);
    if (!handle) return Real().ioctl(fd, request, arg);
    const int result = Ioctl(*handle, request, arg);
    if (result < 0) {
        errno = -result;
        return -1;
    }
    return result;
}

V4L2EMU_EXPORT void* mmap(void* address, size_t length, int prot, int flags, int fd, off_t offset) __THROW {
    return MapAny(address, length, prot, flags, fd, offset);
}

V4L2EMU_EXPORT void* mmap64(void* address, size_t length, int prot, int flags, int fd, off64_t offset) __THROW {
    return MapAny(address, length, prot, flags, fd, off_t(offset));
}

V4L2EMU_EXPORT int munmap(void* address, size_t length) __THROW {
    if (G().mappingCount.load() > 0) {
        std::shared_ptr<Device> device;
        int buffer = -1;
        {
            std::lock_guard<Mutex> lock(G().mutex);
            auto found = G().mappings.find(address);
            if (found != G().mappings.end()) {
                device = found->second.device.lock();
                buffer = found->second.buffer;
                G().mappings.erase(found);
                G().mappingCount.fetch_sub(1);
            }
        }
        if (device) NoteMapped(*device, buffer, -1);
    }
    return Real().munmap(address, length);
}

V4L2EMU_EXPORT int poll(pollfd* fds, nfds_t count, int timeoutMs) { return PollAny(fds, count, timeoutMs); }

V4L2EMU_EXPORT int __poll_chk(pollfd* fds, nfds_t count, int timeoutMs, size_t) {
    return PollAny(fds, count, timeoutMs);
}

V4L2EMU_EXPORT int ppoll(pollfd* fds, nfds_t count, const timespec* timeout, const sigset_t* mask) {
    for (nfds_t i = 0; i < count; ++i) {
        if (IsEmulated(fds[i].fd)) {
            // The signal mask is not applied for sets with emulated descriptors.
            const int timeoutMs = timeout ? int(timeout->tv_sec * 1000 + timeout->tv_nsec / 1000000) : -1;
            return PollAny(fds, count, timeoutMs);
        }
    }
    return Real().ppoll(fds, count, timeout, mask);
}
