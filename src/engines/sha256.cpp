#include "engines/sha256.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/unique_fd.h"

struct Sha256::Ctx {
  EVP_MD_CTX* evp = EVP_MD_CTX_new();
  ~Ctx() { EVP_MD_CTX_free(evp); }
};

Sha256::Sha256() : m_ctx(new Ctx) { reset(); }
Sha256::~Sha256() { delete m_ctx; }
Sha256::Sha256(Sha256&& o) noexcept : m_ctx(o.m_ctx) { o.m_ctx = nullptr; }
Sha256& Sha256::operator=(Sha256&& o) noexcept {
  std::swap(m_ctx, o.m_ctx);
  return *this;
}

void Sha256::reset() { EVP_DigestInit_ex(m_ctx->evp, EVP_sha256(), nullptr); }

void Sha256::update(std::string_view bytes) { EVP_DigestUpdate(m_ctx->evp, bytes.data(), bytes.size()); }

std::string Sha256::hexDigest() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(m_ctx->evp, digest, &len);
  static const char* hex = "0123456789abcdef";
  std::string out;
  out.reserve(len * 2);
  for (unsigned i = 0; i < len; ++i) {
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 15];
  }
  return out;
}

std::expected<std::string, std::string> sha256File(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return std::unexpected("open " + path + ": " + std::strerror(errno));
  Sha256 sum;
  std::vector<char> buf(1 << 20);
  for (;;) {
    ssize_t n = ::read(fd.get(), buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected("read " + path + ": " + std::strerror(errno));
    if (n == 0) break;
    sum.update(std::string_view(buf.data(), static_cast<size_t>(n)));
  }
  return sum.hexDigest();
}
