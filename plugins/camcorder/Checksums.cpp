// Streaming checksums (XXH3-64, SHA-256) and the checksum lists that xxhsum -c
// and sha256sum -c verify.
#include "camcorder/Checksums.h"

#include <xxhash.h>

#include <new>
#include <sstream>
#include <stdexcept>

#include "camcorder/Sha256.h"

namespace Vornet {
namespace Grabix {
namespace Plugins {

// Feeds bytes to one of two hash algorithms, chosen at construction, and turns the digest into
// lower-case hex; also reads and writes the text lists that pair such hex with file names. Impl
// holds the state of the chosen algorithm while the other pointer stays null, so Reset, Update and
// FinishHex must branch on the same `kind` as the constructor. ParseChecksumList takes back, line
// by line, what FormatChecksumList writes.
struct Hasher::Impl {
    XXH3_state_t* xxh3 = nullptr;
    std::unique_ptr<Sha256> sha256;

    ~Impl() {
        if (xxh3) XXH3_freeState(xxh3);
    }
};

const char* ToText(ChecksumKind kind) { return kind == ChecksumKind::Xxh3 ? "xxh3" : "sha256"; }

std::string ChecksumListName(ChecksumKind kind) { return std::string("CHECKSUMS.") + ToText(kind); }

Hasher::Hasher(ChecksumKind kind) : kind(kind), impl(new Impl) {
    if (kind == ChecksumKind::Xxh3) {
        impl->xxh3 = XXH3_createState();
        // `impl` is already a complete member here, so its destructor still runs when this throws.
        if (!impl->xxh3) throw std::bad_alloc();
    } else {
        impl->sha256 = std::make_unique<Sha256>();
    }
    // A state from XXH3_createState is not ready for input until it has been reset.
    Reset();
}

Hasher::~Hasher() = default;

void Hasher::Reset() {
    if (kind == ChecksumKind::Xxh3) {
        XXH3_64bits_reset(impl->xxh3);
    } else {
        impl->sha256->Reset();
    }
}

void Hasher::Update(const void* data, std::size_t size) {
    if (kind == ChecksumKind::Xxh3) {
        XXH3_64bits_update(impl->xxh3, data, size);
    } else {
        impl->sha256->Update(data, size);
    }
}

std::string Hasher::FinishHex() {
    static const char digits[] = "0123456789abcdef";
    unsigned char bytes[Sha256::kDigestSize];
    unsigned int length = 0;
    if (kind == ChecksumKind::Xxh3) {
        XXH64_canonical_t canonical;
        // The canonical form is big-endian on every machine; the raw integer's bytes would come
        // out reversed on a little-endian one.
        XXH64_canonicalFromHash(&canonical, XXH3_64bits_digest(impl->xxh3));
        length = sizeof canonical.digest;
        for (unsigned int i = 0; i < length; ++i) bytes[i] = canonical.digest[i];
    } else {
        impl->sha256->Finish(bytes);
        length = Sha256::kDigestSize;
    }
    std::string hex;
    hex.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        // High half first: the byte 0xa7 becomes "a7".
        hex += digits[bytes[i] >> 4];
        hex += digits[bytes[i] & 0xf];
    }
    return hex;
}

namespace {

// Upper-case digits are refused, since FinishHex writes lower case.
bool IsHex(const std::string& text, std::size_t length) {
    if (text.size() != length) return false;
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

}  // namespace

ChecksumMap ParseChecksumList(const std::string& text, ChecksumKind kind) {
    ChecksumMap entries;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (kind == ChecksumKind::Xxh3) {
            // XXH3 (NAME) = HEX
            const std::string head = "XXH3 (";
            // Searched from the end, because a name may itself hold ") = ": in "XXH3 (a) = b) =
            // HEX" the name is "a) = b".
            const std::string::size_type close = line.rfind(") = ");
            if (line.compare(0, head.size(), head) != 0 || close == std::string::npos || close < head.size()) continue;
            std::string hex = line.substr(close + 4);
            if (!IsHex(hex, 16)) continue;
            entries[line.substr(head.size(), close - head.size())] = std::move(hex);
        } else {
            // HEX  NAME
            if (line.size() < 67 || line.compare(64, 2, "  ") != 0) continue;
            std::string hex = line.substr(0, 64);
            if (!IsHex(hex, 64)) continue;
            // The name starts at 66, after 64 digits and two spaces, so a line with a
            // one-character name has 67 characters.
            entries[line.substr(66)] = std::move(hex);
        }
    }
    return entries;
}

std::string FormatChecksumList(const ChecksumMap& entries, ChecksumKind kind) {
    std::string text;
    for (const auto& [name, hex] : entries) {
        if (kind == ChecksumKind::Xxh3) {
            text += "XXH3 (" + name + ") = " + hex + "\n";
        } else {
            text += hex + "  " + name + "\n";
        }
    }
    return text;
}

}  // namespace Plugins
}  // namespace Grabix
}  // namespace Vornet
