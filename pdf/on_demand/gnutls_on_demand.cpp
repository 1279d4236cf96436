// The GnuTLS functions that libqpdf's crypto calls, for a jb2 that carries libqpdf's archive:
// each loads GnuTLS on its first call and forwards to it. A run that reads no encrypted PDF
// never loads GnuTLS and its nine shared libraries (about 3 ms of every start-up); an
// encrypted one loads it once. Built only into that jb2 (see the top CMakeLists.txt).
#include <dlfcn.h>
#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>

namespace {

constexpr const char* kLibrary = "libgnutls.so.30";

void* Library() {
    static void* const s_pLibrary = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
    return s_pLibrary;
}

// The library's own function of this name and type; null when GnuTLS cannot be loaded.
template <class Fn>
Fn* Find(const char* szName) {
    void* pLibrary = Library();
    return pLibrary ? reinterpret_cast<Fn*>(dlsym(pLibrary, szName)) : nullptr;
}

}  // namespace

extern "C" {

int gnutls_cipher_init(gnutls_cipher_hd_t* pHandle, gnutls_cipher_algorithm_t cipher, const gnutls_datum_t* pKey,
                       const gnutls_datum_t* pIv) {
    static auto* const pfn = Find<decltype(gnutls_cipher_init)>("gnutls_cipher_init");
    return pfn ? pfn(pHandle, cipher, pKey, pIv) : GNUTLS_E_UNIMPLEMENTED_FEATURE;
}

int gnutls_cipher_encrypt2(gnutls_cipher_hd_t handle, const void* pText, size_t uTextLength, void* pCipherText,
                           size_t uCipherTextLength) {
    static auto* const pfn = Find<decltype(gnutls_cipher_encrypt2)>("gnutls_cipher_encrypt2");
    return pfn ? pfn(handle, pText, uTextLength, pCipherText, uCipherTextLength) : GNUTLS_E_UNIMPLEMENTED_FEATURE;
}

int gnutls_cipher_decrypt2(gnutls_cipher_hd_t handle, const void* pCipherText, size_t uCipherTextLength, void* pText,
                           size_t uTextLength) {
    static auto* const pfn = Find<decltype(gnutls_cipher_decrypt2)>("gnutls_cipher_decrypt2");
    return pfn ? pfn(handle, pCipherText, uCipherTextLength, pText, uTextLength) : GNUTLS_E_UNIMPLEMENTED_FEATURE;
}

void gnutls_cipher_deinit(gnutls_cipher_hd_t handle) {
    static auto* const pfn = Find<decltype(gnutls_cipher_deinit)>("gnutls_cipher_deinit");
    if (pfn) pfn(handle);
}

size_t gnutls_cipher_get_key_size(gnutls_cipher_algorithm_t algorithm) {
    static auto* const pfn = Find<decltype(gnutls_cipher_get_key_size)>("gnutls_cipher_get_key_size");
    return pfn ? pfn(algorithm) : 0;
}

int gnutls_hash_init(gnutls_hash_hd_t* pHandle, gnutls_digest_algorithm_t algorithm) {
    static auto* const pfn = Find<decltype(gnutls_hash_init)>("gnutls_hash_init");
    return pfn ? pfn(pHandle, algorithm) : GNUTLS_E_UNIMPLEMENTED_FEATURE;
}

int gnutls_hash(gnutls_hash_hd_t handle, const void* pText, size_t uTextLength) {
    static auto* const pfn = Find<decltype(gnutls_hash)>("gnutls_hash");
    return pfn ? pfn(handle, pText, uTextLength) : GNUTLS_E_UNIMPLEMENTED_FEATURE;
}

void gnutls_hash_deinit(gnutls_hash_hd_t handle, void* pDigest) {
    static auto* const pfn = Find<decltype(gnutls_hash_deinit)>("gnutls_hash_deinit");
    if (pfn) pfn(handle, pDigest);
}

int gnutls_rnd(gnutls_rnd_level_t level, void* pData, size_t uLength) {
    static auto* const pfn = Find<decltype(gnutls_rnd)>("gnutls_rnd");
    return pfn ? pfn(level, pData, uLength) : GNUTLS_E_UNIMPLEMENTED_FEATURE;
}

const char* gnutls_strerror(int nError) {
    static auto* const pfn = Find<decltype(gnutls_strerror)>("gnutls_strerror");
    return pfn ? pfn(nError) : "GnuTLS (libgnutls.so.30), which encrypted PDFs need, cannot be loaded";
}

}  // extern "C"
