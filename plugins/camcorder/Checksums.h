// Streaming checksums (XXH3-64, SHA-256) and the checksum lists that xxhsum -c
// and sha256sum -c verify.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <string>

namespace Vornet {
namespace Grabix {
namespace Plugins {

enum class ChecksumKind { Xxh3, Sha256 };

// "xxh3" or "sha256".
const char* ToText(ChecksumKind kind);

// The list's file name in a destination: "CHECKSUMS.xxh3" or "CHECKSUMS.sha256".
std::string ChecksumListName(ChecksumKind kind);

// One running checksum, fed in pieces. Backed by libxxhash (XXH3_64bits
// streaming) and the platform's SHA-256 (camcorder/Sha256.h). Not
// thread-safe: one thread feeds it.
class Hasher {
public:
    // Throws std::bad_alloc, or std::runtime_error when the crypto library
    // cannot set up a digest.
    explicit Hasher(ChecksumKind kind);
    ~Hasher();
    Hasher(const Hasher&) = delete;
    Hasher& operator=(const Hasher&) = delete;

    // Starts over, as if newly made.
    void Reset();
    void Update(const void* data, std::size_t size);
    // The checksum of everything fed since the last Reset, as lower-case hex
    // (big-endian, as the command-line tools print it). Ends the run: Reset
    // before feeding again.
    std::string FinishHex();

private:
    struct Impl;
    const ChecksumKind kind;
    std::unique_ptr<Impl> impl;
};

// Checksums by file name, as a list file holds them.
using ChecksumMap = std::map<std::string, std::string>;

// The entries of a list's text; lines that are not entries of `kind` (in
// the format FormatChecksumList writes) are left out. Never fails.
ChecksumMap ParseChecksumList(const std::string& text, ChecksumKind kind);

// The list's text, one line per entry in name order: "XXH3 (NAME) = HEX"
// (the format of `xxhsum -H3`) or "HEX  NAME" (that of `sha256sum`). Names
// must not hold a newline or a backslash (callers choose plain names).
std::string FormatChecksumList(const ChecksumMap& entries, ChecksumKind kind);

}  // namespace Plugins
}  // namespace Grabix
}  // namespace Vornet
