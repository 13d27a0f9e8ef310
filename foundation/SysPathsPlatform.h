// What each platform's file supplies to the portable part of SysPaths.
#pragma once

#include <filesystem>

namespace Vornet {
namespace Platform {

// The absolute directory of the loaded module that holds the foundation
// library, as the platform's loader recorded it (symlinks not yet resolved).
// Throws std::runtime_error naming the reason when the platform cannot tell.
std::filesystem::path FoundationModuleDirectory();

}  // namespace Platform
}  // namespace Vornet
