// The tar writer and the run every tar type shares. Members are written in one pass with their
// checksums already filled in, so the same stream can go straight into a compressor.
#include "create/tar_writer.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "create/create_messages.h"
#include "create/write_workers.h"
#include "formats/tar_reader.h"
#include "platform/codepage.h"
#include "platform/fs.h"
#include "platform/message.h"

namespace kestrel::create {
namespace {

constexpr size_t kNameField = 100, kPrefixField = 155;
constexpr uint64_t kOctal11Limit = uint64_t(1) << 33;  // 8^11: what 11 octal digits hold

// `digits` octal digits, zero-padded, then NUL.
void PutOctal(char* field, size_t digits, uint64_t value) {
  // Fills from the right: 0644 in 7 digits gives "0000644". Higher bits that do not fit are
  // dropped, so callers must bound the value, and the field needs digits + 1 bytes.
  for (size_t i = digits; i-- > 0; value >>= 3) field[i] = char('0' + (value & 7));
  field[digits] = '\0';
}

// A 12-byte number field: octal when it fits, else base-256 (the marker bit, then big-endian).
void PutNumber12(char* field, uint64_t value) {
  if (value < kOctal11Limit) return PutOctal(field, 11, value);
  // The marker takes the first byte and the value the other eleven: 2^33 becomes 0x80, six zero
  // bytes, 0x02 and four zero bytes.
  field[0] = char(0x80);
  for (int i = 11; i >= 1; --i, value >>= 8) field[i] = char(value & 0xFF);
}

void FillChecksum(char* block) {
  // The sum counts its own field as eight spaces, so they go in first. Call this after the last
  // change to the block, or the stored sum no longer matches.
  std::memset(block + 148, ' ', 8);
  uint32_t sum = 0;
  for (size_t i = 0; i < kTarBlock; ++i) sum += uint8_t(block[i]);
  PutOctal(block + 148, 7, sum);
}

// Leaves the magic, the prefix and the checksum blank for the caller. A name that fills the field
// has no NUL behind it.
std::string Header(const std::string& nameField, uint64_t size, int64_t mtime, char type, uint32_t mode = 0644) {
  std::string block(kTarBlock, '\0');
  char* b = block.data();
  std::memcpy(b, nameField.data(), std::min(nameField.size(), kNameField));
  PutOctal(b + 100, 7, mode & 07777);
  PutOctal(b + 108, 7, 0);
  PutOctal(b + 116, 7, 0);
  PutNumber12(b + 124, size);
  // Times before 1970 become 0 and late ones stop at 8^11 - 1, so PutOctal drops no digits.
  PutOctal(b + 136, 11, uint64_t(std::clamp<int64_t>(mtime, 0, int64_t(kOctal11Limit - 1))));
  b[156] = type;
  return block;
}

// Where a name of more than 100 bytes splits into a prefix of at most 155 and a name of at most
// 100 bytes at a '/'; npos when none does.
size_t UstarSplit(const std::string& name) {
  // Takes the first '/' that fits. In a 150-byte name with slashes at 30 and 60, the first leaves
  // 119 bytes, too many, and the second leaves 89, so 60 is returned. A '/' at 0 is passed over
  // because an empty prefix would lose it.
  for (size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1)) {
    if (slash > kPrefixField) break;
    size_t rest = name.size() - slash - 1;
    if (slash > 0 && rest > 0 && rest <= kNameField) return slash;
  }
  return std::string::npos;
}

// Collects writes and hands them to the file in large pieces.
class BufferSink : public io::ByteSink {
 public:
  explicit BufferSink(io::ByteSink& out) : out_(out) { buf_.reserve(kSize); }
  bool Write(const void* data, size_t size) override {
    // Flushing first keeps the bytes in order. A piece of kSize or more finds the buffer empty at
    // this point and can go straight to the output.
    if (buf_.size() + size > kSize && !Flush()) return false;
    if (size >= kSize) return out_.Write(data, size);
    buf_.append(static_cast<const char*>(data), size);
    return true;
  }
  bool Flush() {
    // The buffer is emptied even when the write fails, so a failure is final. Nothing flushes on
    // destruction; Finish has to do it before the commit.
    bool ok = buf_.empty() || out_.Write(buf_.data(), buf_.size());
    buf_.clear();
    return ok;
  }

 private:
  static constexpr size_t kSize = 1 << 18;
  io::ByteSink& out_;
  std::string buf_;
};

io::Status CopyPlainTar(const std::string& path, io::ByteSink& tar, const io::ProgressFn& progress) {
  io::InputFile in;
  if (!in.Open(path)) return io::Unsupported(std::strerror(errno));
  io::RangeSource source(in, 0);
  return io::Copy(source, tar, progress);
}

// Runs one archive from Begin through the Add calls to Finish. Tar bytes pass through packer_ when
// the type compresses, then buffered_, then file_. When adding, Begin first copies the old members
// through the same chain without their end blocks, so new members follow directly.
class TarFamilyWriter : public formats::ArchiveWriter {
 public:
  explicit TarFamilyWriter(const TarPacking& packing) : packing_(packing) {}

  io::Status Begin(const formats::WriterTarget& target, const formats::WriterHooks& hooks) override {
    Abandon();
    hooks_ = hooks;
    path_ = target.path;
    if (target.add && packing_.addable && !packing_.addable(path_)) return io::Unsupported(kNotATarText);
    if (!file_.Open(path_)) return io::WriteFailed(file_.Error());
    struct stat old;
    // The rewritten archive keeps the permission bits of the one it replaces.
    if (target.add && ::stat(path_.c_str(), &old) == 0) file_.SetMode(int(old.st_mode & 07777));
    buffered_ = std::make_unique<BufferSink>(file_);
    packer_ = packing_.pack ? packing_.pack(*buffered_, target.level) : nullptr;
    if (!target.add) return io::Ok();

    if (hooks_.countArchive) hooks_.countArchive(fs::FileSize(path_).value_or(0));
    // The old archive can still be read at path_, because the new file takes its place only at
    // Commit.
    TarTailCutter cutter(Tar());
    io::Status unpacked = packing_.unpack ? packing_.unpack(path_, cutter, hooks_.archiveProgress)
                                          : CopyPlainTar(path_, cutter, hooks_.archiveProgress);
    io::Status walked = cutter.Finish();
    // The order of these checks matters. A stop also leaves the cutter inside a member, and a
    // cutter that refuses a write makes the unpacking fail too, so the cause is tested before its
    // consequences.
    if (unpacked.code() == io::StatusCode::kStopped) return unpacked;
    if (cutter.OutputFailed()) return WriteFailure();
    // Missing, or not in the type's compression.
    if (unpacked.code() == io::StatusCode::kUnsupported) return io::Unsupported(kUnsupportedFormatText);
    if (walked.code() == io::StatusCode::kUnsupported) return io::Unsupported(kNotATarText);
    if (!unpacked.ok() || !walked.ok()) return io::Damaged(kUnreadableArchiveText);
    return io::Ok();
  }

  // Header, data and padding of one source. Exactly the size the header gives is written: a
  // file that grew or shrank meanwhile cannot be stored as it was and fails as changed.
  io::Status Add(const formats::WriterSource& f) override {
    // failed_ is set only by SourceFailed, which lets the caller tell a bad source from a failed
    // output.
    failed_.reset();
    io::ByteSink& tar = Tar();
    if (f.folder) {
      std::string name = f.storedName + "/";
      std::string headers = TarHeaders(name, 0, f.mtime, f.mode, '5');
      return tar.Write(headers.data(), headers.size()) ? io::Ok() : WriteFailure();
    }
    if (hooks_.beginSource && !hooks_.beginSource(f.index)) return io::Stopped();
    io::InputFile in;
    if (!in.Open(f.path)) return SourceFailed(f, errno == ENOENT ? kReasonVanished : kReasonUnreadable);
    // The size comes from the opened file, not from f.size, which was taken earlier and may be out
    // of date.
    const uint64_t size = in.Size();
    std::string headers = TarHeaders(f.storedName, size, f.mtime, f.mode);
    if (!tar.Write(headers.data(), headers.size())) return WriteFailure();
    io::RangeSource source(in, 0, size);
    std::vector<char> buf(1 << 16);
    uint64_t done = 0;
    while (done < size) {
      int64_t n = source.Read(buf.data(), size_t(std::min<uint64_t>(buf.size(), size - done)));
      if (n < 0) return SourceFailed(f, kReasonUnreadable);
      // The source ended before the size promised in the header, so the file has shrunk.
      if (n == 0) return SourceFailed(f, kReasonChanged);
      if (!tar.Write(buf.data(), size_t(n))) return WriteFailure();
      done += uint64_t(n);
      if (hooks_.progress && !hooks_.progress(uint64_t(n))) return io::Stopped();
    }
    if (in.Grew()) return SourceFailed(f, kReasonChanged);
    // The read buffer, now zeroed, supplies the padding, which is shorter than one block.
    std::fill(buf.begin(), buf.end(), 0);
    // 1000 bytes need 24 more to reach 1024. The outer remainder turns a full block into 0 when
    // the size already fits.
    size_t pad = size_t((kTarBlock - size % kTarBlock) % kTarBlock);
    return tar.Write(buf.data(), pad) ? io::Ok() : WriteFailure();
  }

  io::Status Finish() override {
    failed_.reset();
    static const char kEnd[2 * kTarBlock] = {};
    // Each step feeds the next: the end blocks enter the packer, its Finish writes the compressed
    // tail to the buffer, and the flush must reach the file before it is committed.
    if (!Tar().Write(kEnd, sizeof kEnd) || (packer_ && !packer_->Finish()) || !buffered_->Flush() || !file_.Commit())
      return WriteFailure();
    return io::Ok();
  }

  void Abandon() override {
    // Taken down from the front, since the packer writes to the buffer and the buffer to the file.
    // The members are declared in the reverse order, so destruction does the same.
    packer_.reset();
    buffered_.reset();
    file_.Abandon();
  }

 private:
  io::ByteSink& Tar() { return packer_ ? static_cast<io::ByteSink&>(*packer_) : *buffered_; }
  io::Status WriteFailure() {
    // A packer can fail just because the file under it did, so the file's error comes first.
    return io::WriteFailed(!file_.Error().empty() ? file_.Error() : packer_ ? packer_->Error() : "");
  }
  io::Status SourceFailed(const formats::WriterSource& f, const char* reason) {
    failed_ = f.index;
    return io::Damaged(reason);
  }

  TarPacking packing_;
  formats::WriterHooks hooks_;
  std::string path_;
  fs::SafeOutputFile file_;
  std::unique_ptr<BufferSink> buffered_;
  std::unique_ptr<PackSink> packer_;
};

}  // namespace

std::string TarHeaders(const std::string& name, uint64_t size, int64_t mtime, uint32_t mode, char type) {
  std::string out;
  std::string header;
  // A name of exactly 100 bytes is not stored this way, so the field keeps a closing NUL.
  if (name.size() < kNameField) {
    header = Header(name, size, mtime, type, mode);
  } else if (size_t slash = UstarSplit(name); slash != std::string::npos) {
    header = Header(name.substr(slash + 1), size, mtime, type, mode);
    // The literal is in two parts because "\000" would be read as a single octal escape.
    std::memcpy(header.data() + 257, "ustar\0" "00", 8);
    // The '/' at the split is stored in neither field; readers put it back between prefix and
    // name.
    std::memcpy(header.data() + 345, name.data(), slash);
  } else {
    // GNU long-name record: its data is the whole name and a NUL; the header keeps the start.
    std::string record = Header("././@LongLink", name.size() + 1, 0, 'L');
    std::memcpy(record.data() + 257, "ustar  \0", 8);
    FillChecksum(record.data());
    out = record + name;
    // A 150-byte name makes 662 bytes and gets 362 zeros. A name of exactly 512 bytes gets a whole
    // extra block, which its closing NUL needs.
    out.append(kTarBlock - out.size() % kTarBlock, '\0');
    header = Header(name.substr(0, kNameField), size, mtime, type, mode);
  }
  FillChecksum(header.data());
  return out + header;
}

bool TarTailCutter::Pass(const void* data, size_t size) {
  // outFailed_ keeps a failed output apart from a bad tar, which is recorded in status_.
  if (out_.Write(data, size)) return true;
  outFailed_ = true;
  return false;
}

TarTailCutter::TarTailCutter(io::ByteSink& out) : out_(out), parser_(cp::AnsiCodePage()) {}

// Decides what one complete block is and which state follows. Headers and extension blocks are
// passed on unchanged; zero blocks are held back, so the output can be continued with more
// members.
bool TarTailCutter::Block() {
  using Step = formats::TarHeaderParser::Step;
  if (want_ == Want::Extension) {
    if (!Pass(block_, kTarBlock)) return false;
    if (!parser_.TakeMapBlock(block_, entry_)) want_ = dataLeft_ ? Want::Data : Want::Header;
    return true;
  }
  if (std::all_of(block_, block_ + kTarBlock, [](uint8_t b) { return b == 0; })) {
    want_ = Want::Zeros;
    return true;
  }
  Step step = parser_.Take(block_);
  if (step.kind == Step::kSkip && !step.device) {
    // Past the end blocks, what is not a header is left behind.
    if (want_ == Want::Zeros) {
      want_ = Want::End;
      return true;
    }
    // A bad first header means the input is no tar at all; after a good one it means damage.
    status_ = first_ ? io::Unsupported("not a tar") : io::Damaged("bad tar header");
    return false;
  }
  first_ = false;
  // The limit keeps the rounding up to whole blocks below from overflowing.
  if (step.size > (uint64_t(1) << 62)) {
    status_ = io::Damaged("tar member size out of range");
    return false;
  }
  const uint8_t type = block_[156];
  // Set while a name record still waits for its member; a 'g' record belongs to no single member.
  // Finish refuses a tar that ends in this state.
  named_ = step.kind == Step::kNames && type != 'g';
  names_.clear();
  // Name records above 1 MiB are copied like other data but not collected; the parser is given
  // empty names for them.
  namesLeft_ = step.kind == Step::kNames && step.size <= (1u << 20) ? step.size : 0;
  dataLeft_ = (step.size + kTarBlock - 1) / kTarBlock * kTarBlock;
  if (!Pass(block_, kTarBlock)) return false;
  if (step.kind == Step::kNames && namesLeft_ == 0) parser_.TakeNames({});
  // An old GNU sparse map continues in blocks before the data; a map in the data is data here.
  if (step.mapIn == Step::kExtensionBlocks) {
    entry_ = std::move(step.entry);
    want_ = Want::Extension;
  } else {
    want_ = dataLeft_ ? Want::Data : Want::Header;
  }
  return true;
}

bool TarTailCutter::Write(const void* data, size_t size) {
  if (!status_.ok() || outFailed_) return false;
  const uint8_t* p = static_cast<const uint8_t*>(data);
  while (size > 0) {
    // Reports success while dropping the bytes, so trailing data does not make the unpacker fail.
    if (want_ == Want::End) return true;
    if (want_ == Want::Data) {
      size_t n = size_t(std::min<uint64_t>(size, dataLeft_));
      if (!Pass(p, n)) return false;
      if (namesLeft_ > 0) {
        // Only the record's own bytes are collected, not its padding. They reach the parser before
        // the next header does.
        size_t take = size_t(std::min<uint64_t>(n, namesLeft_));
        names_.append(reinterpret_cast<const char*>(p), take);
        namesLeft_ -= take;
        if (namesLeft_ == 0) parser_.TakeNames(names_);
      }
      p += n, size -= n, dataLeft_ -= n;
      if (dataLeft_ == 0) want_ = Want::Header;
      continue;
    }
    // Input may be cut anywhere, so a block is gathered across calls and handled once it is
    // complete.
    size_t n = std::min(size, kTarBlock - have_);
    std::memcpy(block_ + have_, p, n);
    p += n, size -= n, have_ += n;
    if (have_ < kTarBlock) continue;
    have_ = 0;
    if (!Block()) return false;
  }
  return true;
}

io::Status TarTailCutter::Finish() const {
  if (!status_.ok()) return status_;
  // A cut inside the end blocks loses nothing: only whole members count.
  bool atBoundary = want_ == Want::Header && std::all_of(block_, block_ + have_, [](uint8_t b) { return b == 0; });
  // With nothing pending, all_of is true for the empty range, so a tar that stops right behind a
  // member is accepted without end blocks.
  if ((want_ == Want::End || want_ == Want::Zeros || atBoundary) && !named_) return io::Ok();
  return io::Truncated("the tar ends inside a member");
}

std::unique_ptr<formats::ArchiveWriter> MakeTarFamilyWriter(const TarPacking& packing) {
  return std::make_unique<TarFamilyWriter>(packing);
}

// With an empty packing there is no packer, and existing members are copied as plain tar.
std::unique_ptr<formats::ArchiveWriter> MakeTarWriter() { return MakeTarFamilyWriter({}); }

}  // namespace kestrel::create
