// SHA-256 from the system's CNG provider (bcrypt.dll).
#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <iterator>
#include <utility>

#include "engines/sha256.h"

namespace {
// One provider for the process, opened on first use; CNG objects are
// thread-safe to share for creating hashes.
BCRYPT_ALG_HANDLE provider() {
  static BCRYPT_ALG_HANDLE alg = [] {
    BCRYPT_ALG_HANDLE h = nullptr;
    if (!BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&h, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) h = nullptr;
    return h;
  }();
  return alg;
}
}  // namespace

struct Sha256::Ctx {
  BCRYPT_HASH_HANDLE hash = nullptr;
  ~Ctx() {
    if (hash) ::BCryptDestroyHash(hash);
  }
};

Sha256::Sha256() : m_ctx(new Ctx) { reset(); }
Sha256::~Sha256() { delete m_ctx; }
Sha256::Sha256(Sha256&& o) noexcept : m_ctx(o.m_ctx) { o.m_ctx = nullptr; }
Sha256& Sha256::operator=(Sha256&& o) noexcept {
  std::swap(m_ctx, o.m_ctx);
  return *this;
}

void Sha256::reset() {
  if (m_ctx->hash) ::BCryptDestroyHash(m_ctx->hash);
  m_ctx->hash = nullptr;
  if (BCRYPT_ALG_HANDLE alg = provider())
    if (!BCRYPT_SUCCESS(::BCryptCreateHash(alg, &m_ctx->hash, nullptr, 0, nullptr, 0, 0))) m_ctx->hash = nullptr;
}

void Sha256::update(std::string_view bytes) {
  if (!m_ctx->hash) return;
  while (!bytes.empty()) {
    ULONG n = static_cast<ULONG>(std::min<size_t>(bytes.size(), 1u << 30));
    ::BCryptHashData(m_ctx->hash, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())), n, 0);
    bytes.remove_prefix(n);
  }
}

void Sha256::finish(unsigned char (&digest)[32]) {
  // Without a provider there is no digest: all zeros never matches a
  // published digest, so a download is never wrongly accepted.
  std::fill(std::begin(digest), std::end(digest), 0);
  if (m_ctx->hash && !BCRYPT_SUCCESS(::BCryptFinishHash(m_ctx->hash, digest, sizeof digest, 0)))
    std::fill(std::begin(digest), std::end(digest), 0);
}
