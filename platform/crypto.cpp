// Digests and HMAC over libcrypto's EVP interface (see crypto.h). The library is opened
// at the first digest, not at start-up: loading and relocating it is a large part of a
// process start that never computes a digest.
#include "platform/crypto.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "platform/shared-library.h"

namespace zor::crypto {

namespace {

// The entries of libcrypto this module calls, found once.
#define CRYPTO_ENTRIES(X) \
    X(md5, EVP_md5) \
    X(sha1, EVP_sha1) \
    X(sha256, EVP_sha256) \
    X(sha384, EVP_sha384) \
    X(sha512, EVP_sha512) \
    X(digest, EVP_Digest) \
    X(hmac, HMAC)
struct library {
    CRYPTO_ENTRIES(ZOR_LIBRARY_FIELD)
};

// The library, or null when it cannot be opened or lacks an entry (the callers then
// answer nothing, as for any failure of the library).
const library* crypto_library() {
    return platform::opened_once<library>("libcrypto.so.3", [](void* handle, library& found) {
        return true CRYPTO_ENTRIES(ZOR_LIBRARY_FIND);
    });
}

const EVP_MD* engine_of(const library& lib, digest algorithm) {
    switch (algorithm) {
    case digest::md5: return lib.md5();
    case digest::sha1: return lib.sha1();
    case digest::sha256: return lib.sha256();
    case digest::sha384: return lib.sha384();
    case digest::sha512: return lib.sha512();
    }
    return nullptr;
}

}  // namespace

int digest_size(digest algorithm) {
    switch (algorithm) {
    case digest::md5: return 16;
    case digest::sha1: return 20;
    case digest::sha256: return 32;
    case digest::sha384: return 48;
    case digest::sha512: return 64;
    }
    return 0;
}

std::optional<std::vector<uint8_t>> digest_of(digest algorithm, const uint8_t* bytes, size_t length) {
    const library* lib = crypto_library();
    if (!lib) return std::nullopt;
    std::vector<uint8_t> out(EVP_MAX_MD_SIZE);
    unsigned int written = 0;
    static const uint8_t nothing = 0;
    if (!lib->digest(length ? bytes : &nothing, length, out.data(), &written, engine_of(*lib, algorithm), nullptr)) {
        return std::nullopt;
    }
    out.resize(written);
    return out;
}

std::optional<std::vector<uint8_t>> hmac_of(digest algorithm, const uint8_t* key, size_t key_length,
                                            const uint8_t* data, size_t length) {
    const library* lib = crypto_library();
    if (!lib) return std::nullopt;
    std::vector<uint8_t> out(EVP_MAX_MD_SIZE);
    unsigned int written = 0;
    static const uint8_t nothing = 0;
    if (key_length > size_t(INT32_MAX)) return std::nullopt;
    if (!lib->hmac(engine_of(*lib, algorithm), key_length ? key : &nothing, int(key_length),
                   length ? data : &nothing, length, out.data(), &written)) {
        return std::nullopt;
    }
    out.resize(written);
    return out;
}

}  // namespace zor::crypto
