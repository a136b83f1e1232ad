/*
 * Converts a job to and from bytes and passes it, and the one-digit result, through files in the
 * hand-off folder. The sender checks the texts, encodes and writes; the receiver reads, deletes
 * and then decodes. The first byte selects the extraction or the compression layout, and nothing
 * in the bytes names the fields, so encoder and decoder must keep the same order. Reader remembers
 * a failure and answers later reads with zero or empty values, which lets the decoder read
 * straight on and judge the outcome at the end.
 */
#include "common/kest_job.h"

#include <unistd.h>

#include <cstring>

#include "common/folders.h"
#include "platform/codepage.h"
#include "platform/fs.h"

namespace kestrel {
namespace {

// Shifting an unsigned copy gives the same four bytes on any machine, negative values included:
// 258 is written as 02 01 00 00.
void PutInt(std::string& out, int32_t v) {
  uint32_t u = uint32_t(v);
  for (int i = 0; i < 4; ++i) out += char((u >> (8 * i)) & 0xFF);
}

// The length counts bytes, not characters: "ab" is written as 4, then 61 00 62 00.
void PutText(std::string& out, const std::string& utf8) {
  std::string le = cp::Utf8ToUtf16Le(utf8);
  PutInt(out, int32_t(le.size()));
  out += le;
}

// Reads the job strictly: every field must be there whole. A damaged or foreign file is refused
// with a reason instead of being half taken.
class Reader {
 public:
  explicit Reader(std::string_view b) : b_(b) {}
  bool Failed() const { return !error_.empty(); }
  const std::string& Error() const { return error_; }
  size_t Left() const { return b_.size() - pos_; }

  uint8_t Byte() {
    if (Failed()) return 0;
    // Fail returns nothing, so the comma supplies the value to return; pos_ stays where it was.
    if (Left() < 1) return Fail("the file ends early"), 0;
    return uint8_t(b_[pos_++]);
  }
  int32_t Int() {
    if (Failed()) return 0;
    if (Left() < 4) return Fail("the file ends early"), 0;
    uint32_t v = 0;
    // The inner cast to uint8_t matters where char is signed: a byte of 0xFF would otherwise widen
    // to all ones and overwrite the other three bytes.
    for (int i = 0; i < 4; ++i) v |= uint32_t(uint8_t(b_[pos_ + i])) << (8 * i);
    pos_ += 4;
    return int32_t(v);
  }
  std::string Text() {
    int32_t len = Int();
    if (Failed()) return "";
    // The sign is tested before the casts to size_t below, where a negative length would turn into
    // a huge one.
    if (len < 0) return Fail("a negative text length"), "";
    if (len % 2 != 0) return Fail("an odd text length"), "";
    if (size_t(len) > kMaxTextBytes) return Fail("a text longer than any path"), "";
    if (size_t(len) > Left()) return Fail("the file ends inside a text"), "";
    std::string_view raw = b_.substr(pos_, size_t(len));
    pos_ += size_t(len);
    // Looks at whole two-byte units, since a plain letter such as 61 00 also holds a zero byte.
    // The even length checked above keeps i + 1 inside the text.
    for (size_t i = 0; i < raw.size(); i += 2)
      if (raw[i] == 0 && raw[i + 1] == 0) return Fail("a text holding a zero character"), "";
    return cp::Utf16LeToUtf8(reinterpret_cast<const uint8_t*>(raw.data()), raw.size());
  }
  // A count of items that take at least `minBytes` each (plus `tail` bytes after them).
  int32_t Count(size_t minBytes, size_t tail) {
    int32_t n = Int();
    if (Failed()) return 0;
    if (n < 0) return Fail("a negative count"), 0;
    // Dividing the remaining bytes avoids a product that could overflow, and the tail test comes
    // first because the unsigned subtraction would wrap. With 27 bytes left, minBytes 12 and tail
    // 3, a count of 2 passes and 3 is refused.
    if (Left() < tail || size_t(n) > (Left() - tail) / minBytes) return Fail("a count larger than the file"), 0;
    return n;
  }
  void Fail(const char* why) {
    // The first reason is kept, as later failures would only be consequences of it.
    if (error_.empty()) error_ = why;
  }

 private:
  static constexpr size_t kMaxTextBytes = 64 * 1024;
  std::string_view b_;
  size_t pos_ = 0;
  std::string error_;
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
    // The list is present only when its flag is set, so names in a job without the flag are not
    // sent; the decoder tests the same flag.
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

std::optional<KestJob> DecodeKestJob(std::string_view bytes, std::string* error) {
  Reader r(bytes);
  KestJob job;
  // Set before the first read, which would otherwise report an empty file as one that ends early.
  if (bytes.empty()) r.Fail("an empty file");
  job.extract = r.Byte() == 0;
  if (job.extract) {
    // Each archive record is three texts; three flag bytes follow the records.
    int32_t n = r.Count(12, 3);
    for (int32_t i = 0; i < n && !r.Failed(); ++i) {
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
      // A name takes at least the four bytes of its length, and nothing follows this list, hence
      // no tail.
      int32_t m = r.Count(4, 0);
      for (int32_t i = 0; i < m && !r.Failed(); ++i) job.selectedNames.push_back(r.Text());
    }
  } else {
    job.newArchive = r.Byte() != 0;
    job.password = r.Text();
    job.archivePath = r.Text();
    job.baseFolder = r.Text();
    int32_t k = r.Count(4, 0);
    for (int32_t i = 0; i < k && !r.Failed(); ++i) job.files.push_back(r.Text());
  }
  if (!r.Failed() && r.Left() != 0) r.Fail("bytes after the end of the job");
  if (r.Failed()) {
    if (error) *error = r.Error();
    return std::nullopt;
  }
  if (error) error->clear();
  return job;
}

std::string KestJobFilePath() { return HandoffFile("Kestrel", "kest7z.cfg"); }
std::string KestResultFilePath() { return HandoffFile("Kestrel", "kest7z.flg"); }

namespace {

// The file holds UTF-16: a name on disk that is no UTF-8 would reach kest7z as another name.
bool HoldsEveryText(const KestJob& job) {
  // Pointers into the job, which outlives this list, so no text is copied.
  std::vector<const std::string*> texts = {&job.password, &job.archivePath, &job.baseFolder};
  for (const auto& a : job.archives)
    for (const std::string* t : {&a.displayName, &a.archivePath, &a.targetFolder}) texts.push_back(t);
  for (const auto& n : job.selectedNames) texts.push_back(&n);
  for (const auto& f : job.files) texts.push_back(&f);
  for (const std::string* t : texts)
    if (!cp::IsValidUtf8(*t)) return false;
  return true;
}

}  // namespace

bool WriteKestJobFile(const KestJob& job) {
  // Checked before the path is touched, so a refused job leaves any earlier job file as it was.
  if (!HoldsEveryText(job)) return false;
  std::string path = KestJobFilePath();
  // The job may hold a password: readable by this user only.
  return !path.empty() && fs::WriteFileAtomic(path, EncodeKestJob(job), 0600);
}

std::optional<KestJob> TakeKestJobFile(std::string* error) {
  // Cleared first because the two early returns below leave it empty, which is how a caller tells
  // an absent job from a refused one.
  if (error) error->clear();
  std::string path = KestJobFilePath();
  if (path.empty()) return std::nullopt;
  auto bytes = fs::ReadFile(path);
  if (!bytes) return std::nullopt;
  // Deleted whatever it holds: it may carry a password.
  ::unlink(path.c_str());
  std::string why;
  auto job = DecodeKestJob(*bytes, &why);
  if (!job && error) *error = why.empty() ? "unreadable" : why;
  return job;
}

bool WriteKestResultFile(bool compressionCancelled) {
  std::string path = KestResultFilePath();
  return !path.empty() && fs::WriteFileAtomic(path, compressionCancelled ? "0" : "1");
}

// A file that is not there is no failure: the result of unlink is ignored.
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
  // Only a leading '0' means cancelled; an empty file or any other text counts as 1.
  return (!text->empty() && (*text)[0] == '0') ? 0 : 1;
}

}  // namespace kestrel
