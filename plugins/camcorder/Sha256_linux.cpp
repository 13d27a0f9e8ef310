// SHA-256 on Linux: OpenSSL's EVP digest.
#include "camcorder/Sha256.h"

#include <openssl/evp.h>

#include <new>
#include <stdexcept>

namespace Vornet {
namespace Grabix {
namespace Plugins {

// Keeps one OpenSSL digest context for the object's whole life, started by the constructor and
// restarted by Reset for each further run.
struct Sha256::Impl {
    EVP_MD_CTX* context = nullptr;
    ~Impl() {
        if (context) EVP_MD_CTX_free(context);
    }
};

Sha256::Sha256() : impl(new Impl) {
    impl->context = EVP_MD_CTX_new();
    if (!impl->context) throw std::bad_alloc();
    // If this throws, ~Sha256 does not run, but the already built impl member is destroyed and
    // frees the context.
    Reset();
}

// Defaulted here because unique_ptr can delete Impl only where that type is complete.
Sha256::~Sha256() = default;

void Sha256::Reset() {
    if (EVP_DigestInit_ex(impl->context, EVP_sha256(), nullptr) != 1) {
        throw std::runtime_error("OpenSSL cannot start a SHA-256 digest");
    }
}

void Sha256::Update(const void* data, std::size_t size) { EVP_DigestUpdate(impl->context, data, size); }

void Sha256::Finish(unsigned char (&digest)[kDigestSize]) {
    unsigned int length = 0;
    // SHA-256 yields 32 bytes, which fill digest exactly.
    EVP_DigestFinal_ex(impl->context, digest, &length);
}

}  // namespace Plugins
}  // namespace Grabix
}  // namespace Vornet
