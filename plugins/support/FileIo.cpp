// The portable part of FileIo: ownership of an open file. The platform files
// (FileIo_linux.cpp, FileIo_windows.cpp) hold the system calls.
#include "support/FileIo.h"

#include <utility>

namespace Vornet {
namespace Grabix {
namespace Plugins {
namespace FileIo {

File::File(File&& other) noexcept : handle(std::exchange(other.handle, kNone)) {}

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        Close();
        handle = std::exchange(other.handle, kNone);
    }
    return *this;
}

File::~File() { Close(); }

}  // namespace FileIo
}  // namespace Plugins
}  // namespace Grabix
}  // namespace Vornet
