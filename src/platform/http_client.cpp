/*
 * Runs one request per call on a fresh libcurl easy handle, with three callbacks sharing a
 * Transfer record on the caller's stack. onHeader gathers the latest answer's header lines. onBody
 * hands the head to onHead before the first body piece, then passes each piece to onData.
 * onProgress aborts the transfer when the request's token fires.
 */
#include "platform/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <mutex>

#include "platform/curl_loader.h"
#include "platform/text.h"

namespace {

// libcurl's global setup must run before any handle is made; call_once makes concurrent first
// callers wait for it.
void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// State shared by one transfer's callbacks; stopped lets perform tell a caller's stop from a real
// failure, since libcurl reports both as a write error.
struct Transfer {
  const HttpRequest* req;
  HttpResponse head;
  bool headDone = false;
  bool stopped = false;  // a callback asked to stop; not an error
  const HttpHeadFn* onHead;
  const HttpDataFn* onData;
  CURL* curl;
};

// libcurl calls this once per header line, CRLF included, and fails the transfer unless the full
// size is returned; the blank line ending a head has no colon and is skipped.
size_t onHeader(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * n);
  if (line.rfind("HTTP/", 0) == 0) {
    t->head.headers.clear();  // a redirect or 100-continue starts a new head
    return size * n;
  }
  auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' '))
      value.remove_suffix(1);
    if (t->req->onEveryHeader) t->req->onEveryHeader(line.substr(0, colon), value);
    t->head.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }
  return size * n;
}

// Fills the status at the first body piece, or after a successful perform for a bodyless answer,
// so onHead sees the final code; a false from onHead marks the transfer stopped.
bool deliverHead(Transfer* t) {
  if (t->headDone) return true;
  t->headDone = true;
  curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &t->head.status);
  if (t->onHead && !(*t->onHead)(t->head)) {
    t->stopped = true;
    return false;
  }
  return true;
}

size_t onBody(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  // Returning 0 makes libcurl end with CURLE_WRITE_ERROR, which perform counts as success when
  // stopped is set.
  if (!deliverHead(t)) return 0;
  if (t->onData && !(*t->onData)(std::string_view(data, size * n))) {
    t->stopped = true;
    return 0;
  }
  return size * n;
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  // A nonzero return aborts with CURLE_ABORTED_BY_CALLBACK, reported below as a cancel.
  return t->req->cancel && t->req->cancel->cancelled() ? 1 : 0;
}

std::expected<long, std::string> perform(const HttpRequest& req, const HttpHeadFn* onHead, const HttpDataFn* onData,
                                         HttpResponse* headOut) {
  globalInit();
  CURL* curl = curl_easy_init();
  if (!curl) return std::unexpected("http client: cannot create a handle" + curlLoadFailure());
  Transfer t{&req, {}, false, false, onHead, onData, curl};
  curl_slist* headers = nullptr;
  for (auto& [k, v] : req.headers) headers = curl_slist_append(headers, (k + ": " + v).c_str());
  if (!req.body.empty() && std::none_of(req.headers.begin(), req.headers.end(),
                                        [](auto& h) { return iequals(h.first, "Content-Type"); }))
    headers = curl_slist_append(headers, "Content-Type: application/json");
  // An empty Expect header keeps libcurl from sending Expect: 100-continue and waiting before the
  // body.
  headers = curl_slist_append(headers, "Expect:");
  curl_easy_setopt(curl, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "tovel/0.4");
  curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 128L * 1024);
  // A POST with an empty body sends size zero; other methods with a body use the POST setup and
  // take their name from the custom request below.
  if (req.method == "POST" || !req.body.empty()) {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, req.body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
  }
  if (req.method != "GET" && req.method != "POST") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  // An empty proxy turns proxies off even where the environment names one.
  if (req.proxy == HttpRequest::Proxy::Never) curl_easy_setopt(curl, CURLOPT_PROXY, "");
  if (req.timeout.count() > 0) curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(req.timeout.count()));
  if (req.stallLimit.count() > 0) {
    // Fewer than one byte per second for stallLimit seconds fails the transfer as timed out.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(req.stallLimit.count()));
  }
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
  // Only with this off does the progress callback, and so cancellation, run.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);

  CURLcode rc = curl_easy_perform(curl);
  if (rc == CURLE_OK) deliverHead(&t);
  long status = t.head.status;
  // When perform failed before any body arrived, the head was never delivered, so the code is read
  // from the handle.
  if (!status) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  if (headOut) *headOut = std::move(t.head);
  // Example: onHead returns false, onBody returns 0, libcurl reports CURLE_WRITE_ERROR with
  // stopped set, and the status is still returned.
  if (rc == CURLE_OK || (t.stopped && rc == CURLE_WRITE_ERROR)) return status;
  if (rc == CURLE_ABORTED_BY_CALLBACK) return std::unexpected("context canceled");
  std::string msg = errbuf[0] ? errbuf : curl_easy_strerror(rc);
  return std::unexpected(req.method + " " + req.url + ": " + msg);
}

}  // namespace

std::string HttpResponse::header(std::string_view name) const {
  for (auto& [k, v] : headers)
    if (iequals(k, name)) return v;
  return {};
}

std::expected<HttpResponse, std::string> httpFetch(const HttpRequest& req) {
  HttpResponse resp;
  std::string body;
  HttpDataFn collect = [&](std::string_view piece) {
    body.append(piece);
    return true;
  };
  auto status = perform(req, nullptr, &collect, &resp);
  if (!status) return std::unexpected(status.error());
  resp.status = *status;
  resp.body = std::move(body);
  return resp;
}

std::expected<long, std::string> httpStream(const HttpRequest& req, const HttpHeadFn& onHead, const HttpDataFn& onData) {
  return perform(req, &onHead, &onData, nullptr);
}
