// Downloading one URL into a byte sink (the stand-in for the URL moniker download): HTTPS with
// certificate checks, HTTP errors and short bodies as failures, progress and abort through one callback.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "io/stream.h"

namespace kestrel::net {

struct DownloadOptions {
  // PEM file of the certificate authorities to trust; empty means the system's.
  std::string caFile;
  // Plain http is refused except to 127.0.0.1, and there only when this is set (tests).
  bool allowLoopbackHttp = false;
  // A body larger than this fails (0: no limit).
  uint64_t maxBytes = 0;
  // An empty body is a failure unless this is set.
  bool allowEmpty = false;
  long connectTimeoutSeconds = 30;
  // A transfer that receives nothing for this long fails; time the transfer callback holds it
  // (a pause) does not count.
  long stallSeconds = 60;
};

struct DownloadResult {
  bool ok = false;
  bool aborted = false;  // the transfer callback said stop
  long httpStatus = 0;   // 0 when no response arrived
  uint64_t bytes = 0;    // body bytes handed to the sink
  std::string error;     // why it failed, for a message
};

// Called during the transfer with the bytes so far and the expected total (0 when the server
// gives none); false aborts. Runs on the downloading thread.
using TransferFn = std::function<bool(uint64_t now, uint64_t total)>;

// Checks the URL against the options: https, or http to 127.0.0.1 when allowed. Empty when fine,
// else the reason.
std::string CheckUrl(const std::string& url, const DownloadOptions& options);

// Downloads `url` into `sink`. Only a complete 200 response counts; whatever reached the sink on
// a failure is to be thrown away by the caller.
DownloadResult DownloadUrl(const std::string& url, io::ByteSink& sink, const DownloadOptions& options,
                           const TransferFn& onTransfer = {});

// Percent-encodes one path segment (everything but letters, digits and "-._~").
std::string EncodePathSegment(std::string_view segment);

}  // namespace kestrel::net
