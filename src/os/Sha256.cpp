// SHA-256 through the platform's cryptography: Windows' CNG (BCryptCreateHash
// and friends from bcrypt.dll) in the Windows build, OpenSSL's libcrypto
// elsewhere. Both hash the bytes in memory that the run read or wrote.
#include "os/Sha256.h"

#include <cstddef>

#ifdef _WIN32
#include <windows.h>
// windows.h first: bcrypt.h uses its types.
#include <bcrypt.h>

#include <limits>
#else
#include <openssl/evp.h>
#endif

namespace {

constexpr std::size_t kDigestSize = 32;

std::string Hex(const unsigned char* digest, std::size_t length) {
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(length * 2);
    for (std::size_t i = 0; i < length; ++i) {
        text += kHex[digest[i] >> 4];
        text += kHex[digest[i] & 0xF];
    }
    return text;
}

#ifdef _WIN32
// The SHA-256 provider, opened once for the process: CNG lets every thread
// make its hash objects from one algorithm handle.
BCRYPT_ALG_HANDLE Sha256Provider() {
    static const BCRYPT_ALG_HANDLE provider = [] {
        BCRYPT_ALG_HANDLE handle = nullptr;
        if (!BCRYPT_SUCCESS(
                BCryptOpenAlgorithmProvider(&handle, BCRYPT_SHA256_ALGORITHM, nullptr, 0)))
            return BCRYPT_ALG_HANDLE(nullptr);
        return handle;
    }();
    return provider;
}
#endif

} // namespace

std::string Sha256Hex(std::string_view bytes) {
    Sha256Stream stream;
    stream.Add(bytes);
    return stream.Finish();
}

Sha256Stream::Sha256Stream() {
    Start();
}

Sha256Stream::~Sha256Stream() {
    Drop();
}

void Sha256Stream::Start() {
#ifdef _WIN32
    const BCRYPT_ALG_HANDLE provider = Sha256Provider();
    BCRYPT_HASH_HANDLE hash = nullptr;
    if (provider != nullptr &&
        BCRYPT_SUCCESS(BCryptCreateHash(provider, &hash, nullptr, 0, nullptr, 0, 0)))
        m_state = hash;
#else
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    if (context != nullptr && EVP_DigestInit_ex(context, EVP_sha256(), nullptr) != 1) {
        EVP_MD_CTX_free(context);
        context = nullptr;
    }
    m_state = context;
#endif
}

void Sha256Stream::Drop() {
    if (m_state == nullptr) return;
#ifdef _WIN32
    BCryptDestroyHash(static_cast<BCRYPT_HASH_HANDLE>(m_state));
#else
    EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(m_state));
#endif
    m_state = nullptr;
}

void Sha256Stream::Add(std::string_view bytes) {
    if (m_state == nullptr) return;
    bool ok = true;
#ifdef _WIN32
    constexpr std::size_t kPiece = std::numeric_limits<ULONG>::max();
    for (std::size_t at = 0; ok && at < bytes.size(); at += kPiece) {
        const std::size_t n = bytes.size() - at < kPiece ? bytes.size() - at : kPiece;
        ok = BCRYPT_SUCCESS(
            BCryptHashData(static_cast<BCRYPT_HASH_HANDLE>(m_state),
                           reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data() + at)),
                           static_cast<ULONG>(n), 0));
    }
#else
    ok = EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(m_state), bytes.data(), bytes.size()) == 1;
#endif
    // A digest that missed bytes is no digest: Finish gives none.
    if (!ok) Drop();
}

std::string Sha256Stream::Finish() {
    unsigned char digest[kDigestSize];
    bool ok = m_state != nullptr;
#ifdef _WIN32
    ok = ok && BCRYPT_SUCCESS(BCryptFinishHash(static_cast<BCRYPT_HASH_HANDLE>(m_state), digest,
                                               kDigestSize, 0));
#else
    unsigned int length = 0;
    ok = ok && EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(m_state), digest, &length) == 1 &&
         length == kDigestSize;
#endif
#ifdef _WIN32
    Drop();
    Start();
#else
    // The same context serves the next digest.
    if (m_state != nullptr &&
        EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(m_state), EVP_sha256(), nullptr) != 1)
        Drop();
    if (m_state == nullptr) Start();
#endif
    return ok ? Hex(digest, kDigestSize) : std::string();
}
