#include "common/kest_job.h"

#include <unistd.h>

#include <cstring>

#include "common/folders.h"
#include "platform/codepage.h"
#include "platform/fs.h"

namespace kestrel {
namespace {

void PutInt(std::string& out, int32_t v) {
  uint32_t u = uint32_t(v);
  for (int i = 0; i < 4; ++i) out += char((u >> (8 * i)) & 0xFF);
}

void PutText(std::string& out, const std::string& utf8) {
  std::string le = cp::Utf8ToUtf16Le(utf8);
  PutInt(out, int32_t(le.size()));
  out += le;
}

class Reader {
 public:
  explicit Reader(std::string_view b) : b_(b) {}
  uint8_t Byte() { return pos_ < b_.size() ? uint8_t(b_[pos_++]) : 0; }
  int32_t Int() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= uint32_t(Byte()) << (8 * i);
    return int32_t(v);
  }
  std::string Text() {
    int32_t len = Int();
    if (len <= 0) return "";
    size_t n = std::min<size_t>(size_t(len), b_.size() - pos_);
    std::string_view raw = b_.substr(pos_, n);
    pos_ += n;
    return cp::Utf16LeToUtf8(reinterpret_cast<const uint8_t*>(raw.data()), raw.size());
  }
  // A count can never exceed the bytes left (each item takes at least four).
  bool Plausible(int32_t count) const { return count >= 0 && size_t(count) <= (b_.size() - pos_) / 4 + 1; }

 private:
  std::string_view b_;
  size_t pos_ = 0;
};

}  // namespace

std::string EncodeKestJob(const KestJob& job) {
  std::string out;
  if (job.extract) {
    out += char(0);
    PutInt(out, int32_t(job.archives.size()));
    for (const auto& a : job.archives) {
      PutText(out, a.displayName);
      PutText(out, a.archivePath);
      PutText(out, a.targetFolder);
    }
    out += char(job.openFolder ? 1 : 0);
    out += char(job.overwriteAll ? 1 : 0);
    out += char(job.selectedOnly ? 1 : 0);
    if (job.selectedOnly) {
      PutInt(out, int32_t(job.selectedNames.size()));
      for (const auto& n : job.selectedNames) PutText(out, n);
    }
  } else {
    out += char(1);
    out += char(job.newArchive ? 1 : 0);
    // Every password goes through whole; a one-character password is a password too.
    PutText(out, job.password);
    PutText(out, job.archivePath);
    PutText(out, job.baseFolder);
    PutInt(out, int32_t(job.files.size()));
    for (const auto& f : job.files) PutText(out, f);
  }
  return out;
}

std::optional<KestJob> DecodeKestJob(std::string_view bytes) {
  if (bytes.empty()) return std::nullopt;
  Reader r(bytes);
  KestJob job;
  job.extract = r.Byte() == 0;
  if (job.extract) {
    int32_t n = r.Int();
    if (n > 0 && !r.Plausible(n)) return std::nullopt;
    for (int32_t i = 0; i < n; ++i) {
      KestJobArchive a;
      a.displayName = r.Text();
      a.archivePath = r.Text();
      a.targetFolder = r.Text();
      job.archives.push_back(std::move(a));
    }
    job.openFolder = r.Byte() != 0;
    job.overwriteAll = r.Byte() != 0;
    job.selectedOnly = r.Byte() != 0;
    if (job.selectedOnly) {
      int32_t m = r.Int();
      if (m > 0 && !r.Plausible(m)) return std::nullopt;
      for (int32_t i = 0; i < m; ++i) job.selectedNames.push_back(r.Text());
    }
  } else {
    job.newArchive = r.Byte() != 0;
    job.password = r.Text();
    job.archivePath = r.Text();
    job.baseFolder = r.Text();
    int32_t k = r.Int();
    if (k > 0 && !r.Plausible(k)) return std::nullopt;
    for (int32_t i = 0; i < k; ++i) job.files.push_back(r.Text());
  }
  return job;
}

std::string KestJobFilePath() { return HandoffFile("Kestrel", "kest7z.cfg"); }
std::string KestResultFilePath() { return HandoffFile("Kestrel", "kest7z.flg"); }

bool WriteKestJobFile(const KestJob& job) {
  std::string path = KestJobFilePath();
  // The job may hold a password: readable by this user only.
  return !path.empty() && fs::WriteFileAtomic(path, EncodeKestJob(job), 0600);
}

std::optional<KestJob> TakeKestJobFile() {
  std::string path = KestJobFilePath();
  if (path.empty()) return std::nullopt;
  auto bytes = fs::ReadFile(path);
  if (!bytes) return std::nullopt;
  ::unlink(path.c_str());
  return DecodeKestJob(*bytes);
}

bool WriteKestResultFile(bool compressionCancelled) {
  std::string path = KestResultFilePath();
  return !path.empty() && fs::WriteFileAtomic(path, compressionCancelled ? "0" : "1");
}

void DeleteKestResultFile() {
  std::string path = KestResultFilePath();
  if (!path.empty()) ::unlink(path.c_str());
}

std::optional<int> TakeKestResultFile() {
  std::string path = KestResultFilePath();
  if (path.empty()) return std::nullopt;
  auto text = fs::ReadFile(path);
  if (!text) return std::nullopt;
  ::unlink(path.c_str());
  return (!text->empty() && (*text)[0] == '0') ? 0 : 1;
}

}  // namespace kestrel
