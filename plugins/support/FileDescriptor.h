// A move-only owner of one file descriptor.
#pragma once

#include <unistd.h>

#include <utility>

namespace Vornet {
namespace Grabix {
namespace Plugins {

// Owns a file descriptor and closes it when destroyed. -1 is the explicit
// "nothing owned" state. Not thread-safe by itself: the owner guards it.
class FileDescriptor {
public:
    FileDescriptor() noexcept = default;
    explicit FileDescriptor(int descriptor) noexcept : descriptor(descriptor) {}
    FileDescriptor(FileDescriptor&& other) noexcept : descriptor(std::exchange(other.descriptor, -1)) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        if (this != &other) {
            Reset();
            descriptor = std::exchange(other.descriptor, -1);
        }
        return *this;
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() { Reset(); }

    int Get() const noexcept { return descriptor; }
    bool IsValid() const noexcept { return descriptor >= 0; }

    // Gives up ownership: returns the descriptor (or -1) without closing it.
    int Release() noexcept { return std::exchange(descriptor, -1); }

    // Closes the descriptor, if any; the owner is empty afterwards.
    void Reset() noexcept {
        if (descriptor >= 0) ::close(descriptor);
        descriptor = -1;
    }

private:
    int descriptor = -1;
};

}  // namespace Plugins
}  // namespace Grabix
}  // namespace Vornet
