// Text conversions and joining of ioPath.
#include "foundation/ioPath.h"

namespace Vornet {

ioPath::ioPath(const std::string& text) : path(std::filesystem::u8path(text)) {}

ioPath::ioPath(const char* text) : ioPath(std::string(text ? text : "")) {}

ioPath ioPath::operator/(const ioPath& other) const { return ioPath(path / other.path); }

std::string ioPath::string() const { return path.u8string(); }

}  // namespace Vornet
