// libarchive and libcrypto are loaded on their first use rather than when
// the process starts: libarchive with its compression and XML dependencies
// (ICU among them), and libcrypto with its twenty thousand relocations, would
// cost every start-up and a good part of the idle memory, while only engine
// installs unpack archives and only downloads check digests. This file
// defines the functions of theirs that archive.cpp and sha256.cpp call and
// forwards each to its library, loaded once (thread-safe). Without the
// library, handles cannot be made (archive_read_new, EVP_MD_CTX_new answer
// null) and archive_error_string tells why.
#include <archive.h>
#include <archive_entry.h>
#include <dlfcn.h>
#include <openssl/evp.h>

#include <string>

// name, return type, parameters, arguments, result when the library is missing
#define TOVEL_ARCHIVE_FUNCTIONS(X)                                                                          \
  X(archive_read_new, archive*, (), (), nullptr)                                                            \
  X(archive_write_disk_new, archive*, (), (), nullptr)                                                      \
  X(archive_read_free, int, (archive * a), (a), ARCHIVE_FATAL)                                              \
  X(archive_write_free, int, (archive * a), (a), ARCHIVE_FATAL)                                             \
  X(archive_write_close, int, (archive * a), (a), ARCHIVE_FATAL)                                            \
  X(archive_read_support_format_zip, int, (archive * a), (a), ARCHIVE_FATAL)                                \
  X(archive_read_support_format_tar, int, (archive * a), (a), ARCHIVE_FATAL)                                \
  X(archive_read_support_filter_gzip, int, (archive * a), (a), ARCHIVE_FATAL)                               \
  X(archive_read_open_filename, int, (archive * a, const char* name, size_t block), (a, name, block),        \
    ARCHIVE_FATAL)                                                                                          \
  X(archive_read_next_header, int, (archive * a, archive_entry** e), (a, e), ARCHIVE_FATAL)                 \
  X(archive_read_data_block, int, (archive * a, const void** buf, size_t* size, la_int64_t* offset),        \
    (a, buf, size, offset), ARCHIVE_FATAL)                                                                  \
  X(archive_write_disk_set_options, int, (archive * a, int flags), (a, flags), ARCHIVE_FATAL)               \
  X(archive_write_header, int, (archive * a, archive_entry * e), (a, e), ARCHIVE_FATAL)                     \
  X(archive_write_data_block, la_ssize_t, (archive * a, const void* buf, size_t size, la_int64_t offset),   \
    (a, buf, size, offset), ARCHIVE_FATAL)                                                                  \
  X(archive_write_finish_entry, int, (archive * a), (a), ARCHIVE_FATAL)                                     \
  X(archive_entry_pathname, const char*, (archive_entry * e), (e), nullptr)                                 \
  X(archive_entry_hardlink, const char*, (archive_entry * e), (e), nullptr)                                 \
  X(archive_entry_symlink, const char*, (archive_entry * e), (e), nullptr)                                  \
  X(archive_entry_filetype, __LA_MODE_T, (archive_entry * e), (e), 0)                                       \
  X(archive_entry_perm, __LA_MODE_T, (archive_entry * e), (e), 0)                                           \
  X(archive_entry_size, la_int64_t, (archive_entry * e), (e), 0)                                            \
  X(archive_entry_set_pathname, void, (archive_entry * e, const char* name), (e, name), void())             \
  X(archive_entry_set_hardlink, void, (archive_entry * e, const char* name), (e, name), void())             \
  X(archive_entry_set_symlink, void, (archive_entry * e, const char* name), (e, name), void())              \
  X(archive_entry_set_perm, void, (archive_entry * e, __LA_MODE_T perm), (e, perm), void())

#define TOVEL_CRYPTO_FUNCTIONS(X)                                                                           \
  X(EVP_MD_CTX_new, EVP_MD_CTX*, (), (), nullptr)                                                           \
  X(EVP_MD_CTX_free, void, (EVP_MD_CTX * ctx), (ctx), void())                                               \
  X(EVP_sha256, const EVP_MD*, (), (), nullptr)                                                             \
  X(EVP_DigestInit_ex, int, (EVP_MD_CTX * ctx, const EVP_MD* type, ENGINE* impl), (ctx, type, impl), 0)     \
  X(EVP_DigestUpdate, int, (EVP_MD_CTX * ctx, const void* data, size_t size), (ctx, data, size), 0)         \
  X(EVP_DigestFinal_ex, int, (EVP_MD_CTX * ctx, unsigned char* md, unsigned int* size), (ctx, md, size), 0)

namespace {

// Loads `soname` once; an empty failure text means every symbol was found.
void* openLibrary(const char* soname, std::string& failure) {
  // The library stays loaded for the life of the process.
  void* lib = ::dlopen(soname, RTLD_LAZY | RTLD_LOCAL);
  if (!lib) {
    const char* err = ::dlerror();
    failure = err ? err : std::string(soname) + " could not be loaded";
  }
  return lib;
}

template <typename Fn>
void bindSymbol(void* lib, const char* name, Fn& fn, std::string& failure) {
  if (!lib) return;
  fn = reinterpret_cast<Fn>(::dlsym(lib, name));
  if (!fn && failure.empty()) failure = std::string("missing ") + name;
}

#define TOVEL_FIELD(name, ret, params, args, missing) decltype(&::name) name = nullptr;
#define TOVEL_BIND(name, ret, params, args, missing) bindSymbol(lib, #name, api.name, api.failure);

struct CryptoApi {
  std::string failure;
  TOVEL_CRYPTO_FUNCTIONS(TOVEL_FIELD)
};

const CryptoApi& crypto() {
  static const CryptoApi api = [] {
    CryptoApi api;
    void* lib = openLibrary("libcrypto.so.3", api.failure);
    TOVEL_CRYPTO_FUNCTIONS(TOVEL_BIND)
    return api;
  }();
  return api;
}

struct ArchiveApi {
  std::string failure;
  TOVEL_ARCHIVE_FUNCTIONS(TOVEL_FIELD)
  decltype(&::archive_error_string) errorString = nullptr;
};

const ArchiveApi& archiveLib() {
  static const ArchiveApi api = [] {
    ArchiveApi api;
    void* lib = openLibrary("libarchive.so.13", api.failure);
    TOVEL_ARCHIVE_FUNCTIONS(TOVEL_BIND)
    bindSymbol(lib, "archive_error_string", api.errorString, api.failure);
    return api;
  }();
  return api;
}

#undef TOVEL_FIELD
#undef TOVEL_BIND

bool archiveUsable() { return archiveLib().failure.empty(); }
bool cryptoUsable() { return crypto().failure.empty(); }

}  // namespace

extern "C" {

#define TOVEL_FORWARD(name, ret, params, args, missing) \
  ret name params { return archiveUsable() ? archiveLib().name args : missing; }
TOVEL_ARCHIVE_FUNCTIONS(TOVEL_FORWARD)
#undef TOVEL_FORWARD

#define TOVEL_FORWARD(name, ret, params, args, missing) \
  ret name params { return cryptoUsable() ? crypto().name args : missing; }
TOVEL_CRYPTO_FUNCTIONS(TOVEL_FORWARD)
#undef TOVEL_FORWARD

const char* archive_error_string(archive* a) {
  if (!archiveUsable()) return archiveLib().failure.c_str();
  return archiveLib().errorString(a);
}

}  // extern "C"
