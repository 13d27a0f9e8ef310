// The platform-independent part of DyLib: ownership moves and release.
#include "foundation/DyLib.h"

#include <utility>

namespace Vornet {
namespace Core {

// Ownership is a non-null handle: a move or Detach nulls the source so that its destructor
// releases nothing, while assignment and Adopt call Close before storing a new handle.
DyLib::DyLib(DyLib&& other) noexcept
    : handle(std::exchange(other.handle, nullptr)),
      path(std::move(other.path)),
      errorDescription(std::move(other.errorDescription)) {}

DyLib& DyLib::operator=(DyLib&& other) noexcept {
    // Without this test, a self-move would unload the library it should keep.
    if (this != &other) {
        Close();
        handle = std::exchange(other.handle, nullptr);
        path = std::move(other.path);
        errorDescription = std::move(other.errorDescription);
    }
    return *this;
}

DyLib::~DyLib() { Close(); }

void DyLib::Detach() noexcept { handle = nullptr; }

void DyLib::Adopt(void* opened, const ioPath& libraryPath) {
    // The new library is already open here, so a failed open never costs the old one.
    Close();
    handle = opened;
    path = libraryPath;
    errorDescription.clear();
}

bool DyLib::CanLookUp(const std::string& name) {
    if (handle) return true;
    errorDescription = "cannot look up symbol " + name + ": no library is open";
    return false;
}

}  // namespace Core
}  // namespace Vornet
