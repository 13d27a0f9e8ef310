// The path type of the foundation: UTF-8 text with value semantics.
#pragma once

#include <filesystem>
#include <string>

#include "foundation/Export.h"

namespace Vornet {

// A file-system path held as text. Two paths are equal when their text is.
class GRABIX_FOUNDATION_API ioPath {
public:
    ioPath() = default;
    ioPath(const std::string& text);  // NOLINT(google-explicit-constructor): paths convert from text
    ioPath(const char* text);         // NOLINT(google-explicit-constructor)

    bool empty() const noexcept { return path.empty(); }
    // This path followed by `other`, with one separator between them.
    ioPath operator/(const ioPath& other) const;
    // The text of the path, UTF-8.
    std::string string() const;
    // The path for the standard library's file operations.
    const std::filesystem::path& native() const noexcept { return path; }

    friend bool operator==(const ioPath& a, const ioPath& b) { return a.string() == b.string(); }
    friend bool operator!=(const ioPath& a, const ioPath& b) { return !(a == b); }

private:
    explicit ioPath(std::filesystem::path p) : path(std::move(p)) {}
    std::filesystem::path path;
};

}  // namespace Vornet
