// The one result every decoder, reader and writer returns: a code and, for the user or a log,
// a short detail text.
#pragma once
#include <string>
#include <utility>

namespace kestrel::io {

enum class StatusCode {
  kOk,
  kUnsupported,    // a method, version or feature this build does not read
  kEncrypted,      // needs a password that was not given
  kWrongPassword,
  kDamaged,        // data that contradicts itself (bad code, bad check value, read error)
  kTruncated,      // the input ended early
  kStopped,        // the user stopped the run
  kWriteFailed,    // the sink refused bytes
};

class Status {
 public:
  Status() = default;
  explicit Status(StatusCode code, std::string detail = {}) : code_(code), detail_(std::move(detail)) {}

  bool ok() const { return code_ == StatusCode::kOk; }
  StatusCode code() const { return code_; }
  const std::string& detail() const { return detail_; }
  // The data was at fault (what the damaged-archive message is for).
  bool IsDataFault() const { return code_ == StatusCode::kDamaged || code_ == StatusCode::kTruncated; }

 private:
  StatusCode code_ = StatusCode::kOk;
  std::string detail_;
};

inline Status Ok() { return Status(); }
inline Status Unsupported(std::string detail = {}) { return Status(StatusCode::kUnsupported, std::move(detail)); }
inline Status Encrypted(std::string detail = {}) { return Status(StatusCode::kEncrypted, std::move(detail)); }
inline Status WrongPassword(std::string detail = {}) { return Status(StatusCode::kWrongPassword, std::move(detail)); }
inline Status Damaged(std::string detail = {}) { return Status(StatusCode::kDamaged, std::move(detail)); }
inline Status Truncated(std::string detail = {}) { return Status(StatusCode::kTruncated, std::move(detail)); }
inline Status Stopped() { return Status(StatusCode::kStopped); }
inline Status WriteFailed(std::string detail = {}) { return Status(StatusCode::kWriteFailed, std::move(detail)); }

// A short English name of the code, for details and test output.
const char* CodeName(StatusCode code);

}  // namespace kestrel::io
