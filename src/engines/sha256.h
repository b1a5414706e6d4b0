#pragma once
// SHA-256, for checking downloads against the digest their source publishes
// (the releases API's asset digest, the model hub's linked etag).
#include <expected>
#include <string>
#include <string_view>

//! An incremental digest. Single-threaded; move-only.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;
  Sha256(const Sha256&) = delete;

  //! Starts over, as if nothing had been fed.
  void reset();
  void update(std::string_view bytes);
  //! Lower-case hex digest of everything fed since the last reset; the state
  //! must be reset before it is fed again.
  std::string hexDigest();

 private:
  //! The 32 digest bytes; implemented by the platform's crypto library file.
  void finish(unsigned char (&digest)[32]);
  struct Ctx;
  Ctx* m_ctx = nullptr;
};

//! Lower-case hex digest of the file's content.
[[nodiscard]] std::expected<std::string, std::string> sha256File(const std::string& path);
