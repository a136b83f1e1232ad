/*
 * Fetches one URL with libcurl and streams its body into a sink, with one easy handle per call.
 * DownloadUrl has CheckUrl judge the address, then sets up the handle and a Transfer record on its
 * own stack, which OnWrite and OnProgress both receive as their user pointer. Either callback can
 * end the transfer through its return value and leaves the cause in that record, because libcurl
 * then reports only a generic code. Afterwards the record, the HTTP status and the curl code are
 * merged into one DownloadResult.
 */
#include "platform/net/url_download.h"

#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <mutex>

namespace kestrel::net {
namespace {

// Threads that arrive together wait here until one of them has finished the process-wide libcurl
// setup.
void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct UrlParts {
  std::string scheme, host;
};

// Uses libcurl's own parser, so the scheme and host that get checked are the ones a transfer would
// see. An address without a scheme, such as "example.com/a", fails because no default is asked
// for.
bool SplitUrl(const std::string& url, UrlParts& parts) {
  GlobalInit();
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> h(curl_url(), curl_url_cleanup);
  if (!h || curl_url_set(h.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return false;
  char* scheme = nullptr;
  char* host = nullptr;
  bool ok = curl_url_get(h.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
            curl_url_get(h.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK;
  if (ok) {
    parts.scheme = scheme;
    parts.host = host;
  }
  // libcurl allocated both strings, so they go back through curl_free. It accepts null, which
  // covers a lookup that failed.
  curl_free(scheme);
  curl_free(host);
  return ok;
}

std::string TooLarge(uint64_t maxBytes) { return "response larger than " + std::to_string(maxBytes) + " bytes"; }

// The comparison is literal: "localhost" and "[::1]" do not count as loopback.
bool IsLoopbackHttp(const UrlParts& parts) { return parts.scheme == "http" && parts.host == "127.0.0.1"; }

struct Transfer {
  CURL* curl;
  io::ByteSink* sink;
  const DownloadOptions* options;
  const TransferFn* onTransfer;
  uint64_t bytes = 0;
  bool aborted = false;
  // Set by a callback just before it ends the transfer; empty when libcurl itself found the error.
  std::string failure;
  uint64_t lastNow = 0;
  std::chrono::steady_clock::time_point lastAdvance = std::chrono::steady_clock::now();
};

size_t OnWrite(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  long status = 0;
  curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
  // Only the body of a 200 becomes the file; anything else is an error page or a redirect's body.
  if (status != 200) {
    t->failure = "HTTP " + std::to_string(status);
    return 0;
  }
  // Catches bodies whose size was not announced. With a limit of 100 and 90 bytes taken, a chunk
  // of 10 passes, while one of 11 fails before any of it is written.
  if (t->options->maxBytes && t->bytes + n > t->options->maxBytes) {
    t->failure = TooLarge(t->options->maxBytes);
    return 0;
  }
  if (!t->sink->Write(data, n)) {
    t->failure = "cannot write the downloaded data";
    return 0;
  }
  t->bytes += n;
  return n;
}

// libcurl also calls this about once a second while nothing arrives, which is what lets a stall be
// noticed. A nonzero return ends the transfer.
int OnProgress(void* user, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t) {
  using Clock = std::chrono::steady_clock;
  auto* t = static_cast<Transfer*>(user);
  const Clock::time_point before = Clock::now();
  if (uint64_t(now) > t->lastNow) {
    t->lastNow = uint64_t(now);
    t->lastAdvance = before;
  }
  if (*t->onTransfer && !(*t->onTransfer)(uint64_t(now < 0 ? 0 : now), uint64_t(total < 0 ? 0 : total))) {
    t->aborted = true;
    return 1;
  }
  // Time the caller held the transfer (a pause while the user is asked) is not a stall.
  const Clock::time_point after = Clock::now();
  // Moves the mark forward by the time spent in the callback. If data last came at second 10 and
  // the callback ran from 15 to 75, the mark becomes 70 and only 5 seconds count as idle.
  t->lastAdvance += after - before;
  if (after - t->lastAdvance > std::chrono::seconds(t->options->stallSeconds)) {
    t->failure = "no data for " + std::to_string(t->options->stallSeconds) + " seconds";
    return 1;
  }
  return 0;
}

}  // namespace

std::string CheckUrl(const std::string& url, const DownloadOptions& options) {
  UrlParts parts;
  if (!SplitUrl(url, parts)) return "not a valid URL: " + url;
  if (parts.scheme == "https") return {};
  if (IsLoopbackHttp(parts) && options.allowLoopbackHttp) return {};
  return "only https addresses are allowed: " + url;
}

DownloadResult DownloadUrl(const std::string& url, io::ByteSink& sink, const DownloadOptions& options,
                           const TransferFn& onTransfer) {
  DownloadResult result;
  result.error = CheckUrl(url, options);
  if (!result.error.empty()) return result;
  UrlParts parts;
  SplitUrl(url, parts);
  const bool loopbackHttp = IsLoopbackHttp(parts);

  GlobalInit();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) {
    result.error = "cannot start a transfer";
    return result;
  }
  CURL* c = curl.get();
  // The values follow the member order of Transfer. The last two members keep their defaults, so
  // the stall clock starts here and also runs while connecting.
  Transfer t{c, &sink, &options, &onTransfer, 0, false, {}};
  char errbuf[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  // Without this libcurl may use signals for timeouts, and those affect the whole process, not
  // just this thread.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_USERAGENT, "kestupd");
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, loopbackHttp ? "http" : "https");
  // Redirects may only lead to https, so a plain-text hop can never be slipped in.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  // The value 2 requires the certificate to name the host; the peer check alone only covers the
  // chain of trust.
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_SSLVERSION, long(CURL_SSLVERSION_TLSv1_2));
  if (!options.caFile.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, options.caFile.c_str());
  // A proxy from the environment must not see loopback transfers.
  if (parts.host == "127.0.0.1") curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, options.connectTimeoutSeconds);
  // A size announced over the limit ends the transfer before any of the body is taken.
  if (options.maxBytes) curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(options.maxBytes));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, OnWrite);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  // Progress calls are off by default, and without them neither the caller's stop nor the stall
  // limit would work.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, OnProgress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);

  CURLcode rc = curl_easy_perform(c);
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &result.httpStatus);
  result.bytes = t.bytes;
  result.aborted = t.aborted;
  // A bodiless reply such as 204 never reaches OnWrite and ends with CURLE_OK, so the status is
  // tested again. Further down, the callbacks' own reasons come before the curl codes, which would
  // hide them.
  if (rc == CURLE_OK && result.httpStatus != 200) {
    result.error = "HTTP " + std::to_string(result.httpStatus);
  } else if (rc == CURLE_OK && t.bytes == 0 && !options.allowEmpty) {
    result.error = "empty response";
  } else if (rc == CURLE_OK) {
    result.ok = true;
  } else if (t.aborted) {
    result.error = "stopped";
  } else if (!t.failure.empty()) {
    result.error = t.failure;
  } else if (rc == CURLE_FILESIZE_EXCEEDED) {
    result.error = TooLarge(options.maxBytes);
  } else if (rc == CURLE_HTTP_RETURNED_ERROR) {
    result.error = "HTTP " + std::to_string(result.httpStatus);
  } else {
    result.error = errbuf[0] ? errbuf : curl_easy_strerror(rc);
  }
  return result;
}

// Encodes byte by byte, so UTF-8 works: "a b/ü" becomes "a%20b%2F%C3%BC". A slash is encoded too,
// so a path has to be passed one segment at a time.
std::string EncodePathSegment(std::string_view segment) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char ch : segment) {
    if ((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '-' || ch == '.' ||
        ch == '_' || ch == '~') {
      out += char(ch);
    } else {
      out += '%';
      out += kHex[ch >> 4];
      out += kHex[ch & 15];
    }
  }
  return out;
}

}  // namespace kestrel::net
