// The platform-independent part of DyLib: ownership moves and release.
#include "foundation/DyLib.h"

#include <utility>

namespace Vornet {
namespace Core {

DyLib::DyLib(DyLib&& other) noexcept
    : handle(std::exchange(other.handle, nullptr)), path(std::move(other.path)),
      errorDescription(std::move(other.errorDescription)) {}

DyLib& DyLib::operator=(DyLib&& other) noexcept {
    if (this != &other) {
        Close();
        handle = std::exchange(other.handle, nullptr);
        path = std::move(other.path);
        errorDescription = std::move(other.errorDescription);
    }
    return *this;
}

DyLib::~DyLib() { Close(); }

}  // namespace Core
}  // namespace Vornet
