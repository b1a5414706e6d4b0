// SHA-256 from libcrypto, loaded on first use (lazy_libraries_posix.cpp).
#include <openssl/evp.h>

#include <utility>

#include "engines/sha256.h"

struct Sha256::Ctx {
  // The OpenSSL context lives exactly as long as the Ctx that holds it.
  EVP_MD_CTX* evp = EVP_MD_CTX_new();
  ~Ctx() { EVP_MD_CTX_free(evp); }
};

Sha256::Sha256() : m_ctx(new Ctx) { reset(); }
Sha256::~Sha256() { delete m_ctx; }
// The source is left without a context, so its destructor deletes nothing.
Sha256::Sha256(Sha256&& o) noexcept : m_ctx(o.m_ctx) { o.m_ctx = nullptr; }
// Swapping hands this object's old context to the source, which frees it when destroyed.
Sha256& Sha256::operator=(Sha256&& o) noexcept {
  std::swap(m_ctx, o.m_ctx);
  return *this;
}

// Re-initialising the same context to SHA-256 discards anything fed before.
void Sha256::reset() { EVP_DigestInit_ex(m_ctx->evp, EVP_sha256(), nullptr); }

void Sha256::update(std::string_view bytes) { EVP_DigestUpdate(m_ctx->evp, bytes.data(), bytes.size()); }

void Sha256::finish(unsigned char (&digest)[32]) {
  unsigned char out[EVP_MAX_MD_SIZE] = {};
  unsigned int len = 0;
  EVP_DigestFinal_ex(m_ctx->evp, out, &len);
  // SHA-256 yields 32 bytes, so only that prefix of the EVP_MAX_MD_SIZE buffer is copied.
  for (unsigned i = 0; i < 32; ++i) digest[i] = out[i];
}
