// The GnuTLS functions that libqpdf's crypto calls (decrypting and encrypting PDFs: RC4,
// AES-128 and AES-256 in CBC mode, MD5 and SHA-2), carried out with Nettle, the library that
// GnuTLS itself does them with, linked in from its archive. GnuTLS cannot be linked into a
// static jb2 (its own dependencies come shared only) and loading it costs about 3 ms a run;
// Nettle needs nothing. Built only into that jb2 (see the top CMakeLists.txt), where these
// definitions are the only ones. An algorithm not listed here is refused as GnuTLS refuses
// one it does not have.
#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <nettle/aes.h>
#include <nettle/arcfour.h>
#include <nettle/cbc.h>
#include <nettle/md5.h>
#include <nettle/sha2.h>
#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <new>

// The handles that gnutls/crypto.h declares and leaves opaque.
struct api_cipher_hd_st {
    // Tells which union member is in use. It is set once in gnutls_cipher_init, and Crypt and Cbc
    // rely on it to pick the context.
    gnutls_cipher_algorithm_t algorithm;
    union {
        arcfour_ctx rc4;
        // Both key schedules are kept because gnutls_cipher_init is not told the direction, so one
        // handle can serve encrypt and decrypt calls.
        struct {
            aes128_ctx encrypt, decrypt;
        } aes128;
        struct {
            aes256_ctx encrypt, decrypt;
        } aes256;
    };
    uint8_t iv[AES_BLOCK_SIZE];   // CBC: the last cipher block, carried from call to call
};

struct hash_hd_st {
    // Selects the live union member. Init, update and digest must agree on this mapping.
    gnutls_digest_algorithm_t algorithm;
    union {
        md5_ctx md5;
        sha256_ctx sha256;
        sha384_ctx sha384;
        sha512_ctx sha512;
    };
};

namespace {

// CBC over the AES context of the handle, in either direction; src and dst may be the same.
int Cbc(gnutls_cipher_hd_t handle, bool bEncrypt, const void* pSrc, size_t uLength, void* pDst, size_t uDstLength) {
    // No padding is added or removed here, so the input must be whole 16-byte blocks: 32 bytes
    // pass, 20 are refused, and 0 passes as an empty request.
    if (uLength % AES_BLOCK_SIZE || uDstLength < uLength) return GNUTLS_E_INVALID_REQUEST;
    auto* pOut = static_cast<uint8_t*>(pDst);
    const auto* pIn = static_cast<const uint8_t*>(pSrc);
    const bool b128 = handle->algorithm == GNUTLS_CIPHER_AES_128_CBC;
    // Nettle's CBC functions take an untyped context plus a matching block function. The context
    // here and the function below are therefore chosen by the same two conditions; a mismatch
    // would make the cipher read the wrong structure.
    const void* pContext = b128 ? (bEncrypt ? static_cast<const void*>(&handle->aes128.encrypt) : &handle->aes128.decrypt)
                                : (bEncrypt ? static_cast<const void*>(&handle->aes256.encrypt) : &handle->aes256.decrypt);
    // The AES functions take their own context type, so they are cast to Nettle's generic
    // signature with a void pointer.
    nettle_cipher_func* pfn = b128 ? (bEncrypt ? reinterpret_cast<nettle_cipher_func*>(aes128_encrypt)
                                               : reinterpret_cast<nettle_cipher_func*>(aes128_decrypt))
                                   : (bEncrypt ? reinterpret_cast<nettle_cipher_func*>(aes256_encrypt)
                                               : reinterpret_cast<nettle_cipher_func*>(aes256_decrypt));
    if (bEncrypt) {
        // Nettle takes the destination before the source and leaves the last cipher block in iv,
        // so two calls of 16 bytes give the same output as one of 32.
        cbc_encrypt(pContext, pfn, AES_BLOCK_SIZE, handle->iv, uLength, pOut, pIn);
    } else {
        // Here too iv ends as the last cipher block, this time taken from the input. Both
        // directions share that one iv, so switching direction on a handle continues from it.
        cbc_decrypt(pContext, pfn, AES_BLOCK_SIZE, handle->iv, uLength, pOut, pIn);
    }
    return 0;
}

int Crypt(gnutls_cipher_hd_t handle, bool bEncrypt, const void* pSrc, size_t uLength, void* pDst, size_t uDstLength) {
    if (handle == nullptr) return GNUTLS_E_INVALID_REQUEST;
    // RC4 XORs with a key stream, so encrypting and decrypting are the same operation and bEncrypt
    // is not needed. Any length is accepted, and the next call continues the key stream where this
    // one ended.
    if (handle->algorithm == GNUTLS_CIPHER_ARCFOUR_128) {
        if (uDstLength < uLength) return GNUTLS_E_INVALID_REQUEST;
        arcfour_crypt(&handle->rc4, uLength, static_cast<uint8_t*>(pDst), static_cast<const uint8_t*>(pSrc));
        return 0;
    }
    return Cbc(handle, bEncrypt, pSrc, uLength, pDst, uDstLength);
}

}  // namespace

extern "C" {

// For RC4 this is the nominal size, while gnutls_cipher_init accepts a range. An unlisted
// algorithm gives 0.
size_t gnutls_cipher_get_key_size(gnutls_cipher_algorithm_t algorithm) {
    switch (algorithm) {
    case GNUTLS_CIPHER_ARCFOUR_128: return 16;
    case GNUTLS_CIPHER_AES_128_CBC: return AES128_KEY_SIZE;
    case GNUTLS_CIPHER_AES_256_CBC: return AES256_KEY_SIZE;
    default: return 0;
    }
}

int gnutls_cipher_init(gnutls_cipher_hd_t* pHandle, gnutls_cipher_algorithm_t cipher, const gnutls_datum_t* pKey,
                       const gnutls_datum_t* pIv) {
    if (pHandle == nullptr || pKey == nullptr) return GNUTLS_E_INVALID_REQUEST;
    const size_t uKey = pKey->size;
    // The checks come before the allocation, so a refused request has nothing to free and leaves
    // *pHandle unchanged.
    switch (cipher) {
    case GNUTLS_CIPHER_ARCFOUR_128:   // RC4 with the PDF's key length, 5 to 16 bytes
        if (uKey < ARCFOUR_MIN_KEY_SIZE || uKey > ARCFOUR_MAX_KEY_SIZE) return GNUTLS_E_INVALID_REQUEST;
        break;
    case GNUTLS_CIPHER_AES_128_CBC:
    case GNUTLS_CIPHER_AES_256_CBC:
        if (uKey != gnutls_cipher_get_key_size(cipher)) return GNUTLS_E_INVALID_REQUEST;
        // A missing or empty IV is accepted and leaves the iv at zero; any other length than one
        // block is refused.
        if (pIv != nullptr && pIv->size != 0 && pIv->size != AES_BLOCK_SIZE) return GNUTLS_E_INVALID_REQUEST;
        break;
    default: return GNUTLS_E_UNIMPLEMENTED_FEATURE;
    }
    // The empty braces zero the iv, which matters when no IV is given. The nothrow form turns a
    // failed allocation into an error code instead of an exception passing through a C interface.
    auto* pCipher = new (std::nothrow) api_cipher_hd_st{};
    if (pCipher == nullptr) return GNUTLS_E_MEMORY_ERROR;
    pCipher->algorithm = cipher;
    if (cipher == GNUTLS_CIPHER_ARCFOUR_128) {
        arcfour_set_key(&pCipher->rc4, uKey, pKey->data);
    } else if (cipher == GNUTLS_CIPHER_AES_128_CBC) {
        // AES decryption needs its own key schedule, so the same key is expanded twice.
        aes128_set_encrypt_key(&pCipher->aes128.encrypt, pKey->data);
        aes128_set_decrypt_key(&pCipher->aes128.decrypt, pKey->data);
    } else {
        aes256_set_encrypt_key(&pCipher->aes256.encrypt, pKey->data);
        aes256_set_decrypt_key(&pCipher->aes256.decrypt, pKey->data);
    }
    // An IV passed with RC4 is ignored. The size test also skips the empty IV let through above.
    if (cipher != GNUTLS_CIPHER_ARCFOUR_128 && pIv != nullptr && pIv->size == AES_BLOCK_SIZE)
        std::memcpy(pCipher->iv, pIv->data, AES_BLOCK_SIZE);
    *pHandle = pCipher;
    return 0;
}

int gnutls_cipher_encrypt2(gnutls_cipher_hd_t handle, const void* pText, size_t uTextLength, void* pCipherText,
                           size_t uCipherTextLength) {
    return Crypt(handle, true, pText, uTextLength, pCipherText, uCipherTextLength);
}

int gnutls_cipher_decrypt2(gnutls_cipher_hd_t handle, const void* pCipherText, size_t uCipherTextLength, void* pText,
                           size_t uTextLength) {
    return Crypt(handle, false, pCipherText, uCipherTextLength, pText, uTextLength);
}

// Deleting a null handle does nothing, so no check is needed.
void gnutls_cipher_deinit(gnutls_cipher_hd_t handle) { delete handle; }

int gnutls_hash_init(gnutls_hash_hd_t* pHandle, gnutls_digest_algorithm_t algorithm) {
    if (pHandle == nullptr) return GNUTLS_E_INVALID_REQUEST;
    // This list lets the switches below and in the other hash functions treat their default case
    // as SHA-512. A new algorithm needs an entry here and a case in each of them.
    if (algorithm != GNUTLS_DIG_MD5 && algorithm != GNUTLS_DIG_SHA256 && algorithm != GNUTLS_DIG_SHA384 &&
        algorithm != GNUTLS_DIG_SHA512)
        return GNUTLS_E_UNIMPLEMENTED_FEATURE;
    auto* pHash = new (std::nothrow) hash_hd_st{};
    if (pHash == nullptr) return GNUTLS_E_MEMORY_ERROR;
    pHash->algorithm = algorithm;
    switch (algorithm) {
    case GNUTLS_DIG_MD5: md5_init(&pHash->md5); break;
    case GNUTLS_DIG_SHA256: sha256_init(&pHash->sha256); break;
    case GNUTLS_DIG_SHA384: sha384_init(&pHash->sha384); break;
    default: sha512_init(&pHash->sha512); break;
    }
    *pHandle = pHash;
    return 0;
}

// May be called repeatedly to hash data in pieces: "ab" and then "c" gives the digest of "abc".
int gnutls_hash(gnutls_hash_hd_t handle, const void* pText, size_t uTextLength) {
    if (handle == nullptr) return GNUTLS_E_INVALID_REQUEST;
    const auto* p = static_cast<const uint8_t*>(pText);
    switch (handle->algorithm) {
    case GNUTLS_DIG_MD5: md5_update(&handle->md5, uTextLength, p); break;
    case GNUTLS_DIG_SHA256: sha256_update(&handle->sha256, uTextLength, p); break;
    case GNUTLS_DIG_SHA384: sha384_update(&handle->sha384, uTextLength, p); break;
    default: sha512_update(&handle->sha512, uTextLength, p); break;
    }
    return 0;
}

// Writes the full digest, so the buffer must hold 16, 32, 48 or 64 bytes for MD5, SHA-256, SHA-384
// and SHA-512. A null pDigest discards the result. The handle is freed either way and must not be
// used afterwards.
void gnutls_hash_deinit(gnutls_hash_hd_t handle, void* pDigest) {
    if (handle == nullptr) return;
    auto* p = static_cast<uint8_t*>(pDigest);
    if (p != nullptr) {
        switch (handle->algorithm) {
        case GNUTLS_DIG_MD5: md5_digest(&handle->md5, MD5_DIGEST_SIZE, p); break;
        case GNUTLS_DIG_SHA256: sha256_digest(&handle->sha256, SHA256_DIGEST_SIZE, p); break;
        case GNUTLS_DIG_SHA384: sha384_digest(&handle->sha384, SHA384_DIGEST_SIZE, p); break;
        default: sha512_digest(&handle->sha512, SHA512_DIGEST_SIZE, p); break;
        }
    }
    delete handle;
}

// The requested level is ignored: the bytes come from the kernel's getrandom whatever it is.
int gnutls_rnd(gnutls_rnd_level_t, void* pData, size_t uLength) {
    auto* p = static_cast<uint8_t*>(pData);
    // getrandom may return fewer bytes than asked for, so the loop goes on with the rest: 300 of
    // 1000 leaves 700 for the next round.
    while (uLength > 0) {
        const ssize_t n = getrandom(p, uLength, 0);
        // A signal arriving before any byte was delivered is no failure, so the call is repeated.
        if (n < 0 && errno == EINTR) continue;
        // Treating 0 as a failure too keeps the loop from spinning without progress.
        if (n <= 0) return GNUTLS_E_RANDOM_FAILED;
        p += n;
        uLength -= static_cast<size_t>(n);
    }
    return 0;
}

// Returns string literals, which the caller must not free. Codes that the functions above do not
// return, and 0 as well, get the general text.
const char* gnutls_strerror(int nError) {
    switch (nError) {
    case GNUTLS_E_INVALID_REQUEST: return "the request is invalid (a key, block or buffer size)";
    case GNUTLS_E_UNIMPLEMENTED_FEATURE: return "the algorithm is not available in jb2";
    case GNUTLS_E_MEMORY_ERROR: return "out of memory";
    case GNUTLS_E_RANDOM_FAILED: return "no random bytes";
    default: return "a crypto error";
    }
}

}  // extern "C"
