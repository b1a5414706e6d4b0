#include "platform/curl_loader.h"

#include <curl/curl.h>
#include <dlfcn.h>

#include <cstdarg>

namespace {

// The functions of libcurl that the HTTP client calls. A function missing
// from the loaded library leaves the whole table unusable.
struct CurlApi {
  std::string failure;
  CURLcode (*globalInit)(long) = nullptr;
  CURL* (*easyInit)() = nullptr;
  CURLcode (*easySetopt)(CURL*, CURLoption, ...) = nullptr;
  CURLcode (*easyPerform)(CURL*) = nullptr;
  CURLcode (*easyGetinfo)(CURL*, CURLINFO, ...) = nullptr;
  void (*easyCleanup)(CURL*) = nullptr;
  const char* (*easyStrerror)(CURLcode) = nullptr;
  curl_slist* (*slistAppend)(curl_slist*, const char*) = nullptr;
  void (*slistFreeAll)(curl_slist*) = nullptr;
};

template <typename Fn>
bool bind(void* lib, const char* name, Fn& fn, std::string& failure) {
  fn = reinterpret_cast<Fn>(::dlsym(lib, name));
  if (!fn && failure.empty()) failure = std::string("libcurl lacks ") + name;
  return fn != nullptr;
}

CurlApi load() {
  CurlApi api;
  // The library stays loaded for the life of the process.
  void* lib = ::dlopen("libcurl.so.4", RTLD_LAZY | RTLD_LOCAL);
  if (!lib) {
    const char* err = ::dlerror();
    api.failure = err ? err : "libcurl.so.4 could not be loaded";
    return api;
  }
  std::string& f = api.failure;
  bind(lib, "curl_global_init", api.globalInit, f);
  bind(lib, "curl_easy_init", api.easyInit, f);
  bind(lib, "curl_easy_setopt", api.easySetopt, f);
  bind(lib, "curl_easy_perform", api.easyPerform, f);
  bind(lib, "curl_easy_getinfo", api.easyGetinfo, f);
  bind(lib, "curl_easy_cleanup", api.easyCleanup, f);
  bind(lib, "curl_easy_strerror", api.easyStrerror, f);
  bind(lib, "curl_slist_append", api.slistAppend, f);
  bind(lib, "curl_slist_free_all", api.slistFreeAll, f);
  return api;
}

const CurlApi& curl() {
  static const CurlApi api = load();
  return api;
}

bool usable() { return curl().failure.empty(); }

}  // namespace

std::string curlLoadFailure() {
  return usable() ? std::string() : ", " + curl().failure;
}

// Without the library every call fails the way libcurl reports failures, so
// the caller's own error paths apply (curl_easy_init answers no handle).
extern "C" {

CURLcode curl_global_init(long flags) { return usable() ? curl().globalInit(flags) : CURLE_FAILED_INIT; }

CURL* curl_easy_init() { return usable() ? curl().easyInit() : nullptr; }

// The option's number tells the type of its argument, as libcurl itself reads
// it: a long, an object pointer, a function pointer, a curl_off_t or a blob.
CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...) {
  if (!usable()) return CURLE_FAILED_INIT;
  va_list ap;
  va_start(ap, option);
  CURLcode rc;
  if (option < CURLOPTTYPE_OBJECTPOINT) {
    rc = curl().easySetopt(handle, option, va_arg(ap, long));
  } else if (option < CURLOPTTYPE_FUNCTIONPOINT) {
    rc = curl().easySetopt(handle, option, va_arg(ap, void*));
  } else if (option < CURLOPTTYPE_OFF_T) {
    rc = curl().easySetopt(handle, option, va_arg(ap, void (*)()));
  } else if (option < CURLOPTTYPE_BLOB) {
    rc = curl().easySetopt(handle, option, va_arg(ap, curl_off_t));
  } else {
    rc = curl().easySetopt(handle, option, va_arg(ap, void*));
  }
  va_end(ap);
  return rc;
}

CURLcode curl_easy_perform(CURL* handle) { return usable() ? curl().easyPerform(handle) : CURLE_FAILED_INIT; }

// Every piece of information is written through the one pointer given.
CURLcode curl_easy_getinfo(CURL* handle, CURLINFO info, ...) {
  if (!usable()) return CURLE_FAILED_INIT;
  va_list ap;
  va_start(ap, info);
  CURLcode rc = curl().easyGetinfo(handle, info, va_arg(ap, void*));
  va_end(ap);
  return rc;
}

void curl_easy_cleanup(CURL* handle) {
  if (usable()) curl().easyCleanup(handle);
}

const char* curl_easy_strerror(CURLcode code) {
  return usable() ? curl().easyStrerror(code) : "libcurl is not available";
}

curl_slist* curl_slist_append(curl_slist* list, const char* text) {
  return usable() ? curl().slistAppend(list, text) : nullptr;
}

void curl_slist_free_all(curl_slist* list) {
  if (usable()) curl().slistFreeAll(list);
}

}  // extern "C"
