/*
 * Turns a gzip, bzip2 or .Z file into archive members, either one file or the entries of a tar
 * inside it. Decode pushes unpacked bytes into a sink; for a tar, a Pass joins that sink to a pipe
 * from which TarStream pulls, forwards and without seeking. Open and ForEachMember share Walk,
 * which settles hard links, while Extract keeps a pass open between calls and restarts it to go
 * back. Open must come before Extract: it sets the input pointer, the tar flag and the link
 * indexes that Extract depends on, and the input must outlive their use.
 */
#include "formats/tar_family.h"

#include <algorithm>
#include <unordered_map>

#include "codecs/bz2_parallel.h"
#include "codecs/compress_z_decoder.h"
#include "codecs/gzip_decoder.h"
#include "common/wintime.h"
#include "io/pipe.h"
#include "platform/codepage.h"
#include "platform/fs.h"

namespace kestrel::formats {
namespace {

std::string Lower(std::string s) {
  // tolower is undefined for negative values other than EOF, so bytes above 0x7F pass through
  // unsigned char first.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

bool EndsWith(const std::string& s, const std::string& tail) {
  // The length test comes first: with a tail longer than the string the subtraction would wrap
  // around.
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

// Starts at offset 0 with a fresh decoder and changes no member, so the main pass and a hard
// link's pass can each decode the same input.
io::Status CompressedFileReader::Decode(const io::RandomAccessInput& input, io::ByteSink& out,
                                        const io::ProgressFn& progress) const {
  io::RangeSource packed(input, 0);
  switch (kind_) {
    case Compression::kGzip: {
      codecs::CGzipZipDecoder decoder;
      decoder.SetProgressDialog(progress);
      return decoder.Decode(packed, out);
    }
    case Compression::kBzip2: {
      // This decoder is a source to pull from, not one that writes to a sink, so Copy drives it.
      // Progress goes to the source and is not given to Copy as well.
      codecs::ParallelBzip2Source data(input, 0, progress);
      return io::Copy(data, out);
    }
    case Compression::kCompressZ:
      // The .Z decoder reports no progress and polls nothing: it runs to its end.
      return codecs::CCompressZDecoder().Decode(packed, out);
  }
  return io::Unsupported();
}

bool CompressedFileReader::HoldsTar(const OpenOptions& options) const {
  const std::string& path = options.archivePath.empty() ? options.archiveName : options.archivePath;
  // A reader for one file says no whatever the name; the name decides only for kTarIfNamed.
  return holds_ == Holds::kTar || (holds_ == Holds::kTarIfNamed && Bz2NameHoldsTar(path));
}

// The pipe is declared before the tar stream that reads it, so it is built first and destroyed
// last. The decode callback holds references to the reader and the input, which must both outlive
// the pass.
struct CompressedFileReader::Pass {
  Pass(const CompressedFileReader& reader, const io::RandomAccessInput& input, io::ProgressFn progress)
      : decoded(
            [&reader, &input](io::ByteSink& out, const io::ProgressFn& p) { return reader.Decode(input, out, p); },
            std::move(progress)),
        tar(decoded, cp::AnsiCodePage()) {}
  io::DecoderPipe decoded;
  TarStream tar;
};

// The data of an earlier member, read by a pass of its own so that the main pass keeps its place;
// started only when read (a listing reads none).
class CompressedFileReader::LinkedData : public io::ByteSource {
 public:
  LinkedData(const CompressedFileReader& reader, const io::RandomAccessInput& input, io::ProgressFn progress)
      : reader_(reader), input_(input), progress_(std::move(progress)) {}
  // Member `index` is the next one read.
  void Aim(size_t index) {
    // Nothing is decoded yet: the first Read after this moves the pass. A failure left by the
    // previous member is cleared.
    index_ = index;
    ready_ = false;
    failure_ = io::Ok();
  }
  int64_t Read(void* buffer, size_t size) override {
    if (!ready_ && !Reach()) return -1;
    return pass_->tar.Data().Read(buffer, size);
  }
  // A failure to reach the member is kept here because its pass is already gone; later faults come
  // from the pass's own data.
  io::Status Failure() const override { return failure_.ok() && pass_ ? pass_->tar.Data().Failure() : failure_; }

 private:
  bool Reach() {
    ready_ = true;
    // Links name earlier members, mostly in the order they came: one pass runs on through them.
    if (!pass_ || index_ < next_) {
      pass_ = reader_.StartPass(input_, progress_);
      next_ = 0;
    }
    TarEntry e;
    for (; next_ <= index_; ++next_) {
      if (!pass_->tar.Next(&e)) {
        // The status is taken before the pass that holds it is dropped. A clean finish here means
        // the tar has fewer members than the earlier walk counted.
        io::Status s = pass_->tar.Finish();
        failure_ = s.ok() ? io::Damaged("the member is gone from the archive") : s;
        pass_.reset();
        return false;
      }
    }
    return true;
  }
  const CompressedFileReader& reader_;
  const io::RandomAccessInput& input_;
  io::ProgressFn progress_;
  std::unique_ptr<Pass> pass_;
  size_t index_ = 0, next_ = 0;
  bool ready_ = false;
  io::Status failure_;
};

CompressedFileReader::CompressedFileReader(Compression kind, Holds holds) : kind_(kind), holds_(holds) {}
// Defined here, where Pass and LinkedData are complete types, as their unique_ptr members need for
// deletion.
CompressedFileReader::~CompressedFileReader() = default;

std::unique_ptr<CompressedFileReader::Pass> CompressedFileReader::StartPass(const io::RandomAccessInput& input,
                                                                            io::ProgressFn progress) const {
  return std::make_unique<Pass>(*this, input, std::move(progress));
}

bool CompressedFileReader::Streams(const OpenOptions& options) const { return HoldsTar(options); }

io::Status CompressedFileReader::Walk(const io::RandomAccessInput& input, const OpenOptions& options,
                                      const std::function<bool(const Member&, size_t, io::ByteSource&)>& take) {
  if (!HoldsTar(options)) return io::Unsupported("not a tar");
  tar_ = true;
  std::unique_ptr<Pass> pass = StartPass(input, options.progress);
  // What each name held last, for the hard links after it. Keyed by the name's hash: a stream of
  // millions of members keeps a few bytes of each.
  struct Held {
    // The member that really stores the data, with chains already resolved: if b links to a at 0
    // and c links to b, both b and c get 0.
    size_t index;
    uint64_t size;
    char node;
    bool folder, link, refused;
  };
  std::unordered_map<uint64_t, Held> held;
  const std::hash<std::string> hash;
  TarEntry e;
  for (size_t index = 0; pass->tar.Next(&e); ++index) {
    size_t dataFrom = index;
    if (!e.hardLinkTo.empty()) {
      // Looked up before this entry's own name is recorded, so a link finds the latest earlier
      // member of that name.
      auto it = held.find(hash(e.hardLinkTo));
      if (it == held.end()) {
        e.unsupported = kNoLinkedFile;
      } else {
        const Held& h = it->second;
        TarEntry from;
        from.size = from.stored = h.size;
        from.node = h.node;
        from.isFolder = h.folder;
        from.isLink = h.link;
        if (h.refused) from.unsupported = kNoLinkedFile;
        ShareData(from, e);
        dataFrom = h.index;
      }
    }
    held[hash(e.name)] = {dataFrom, e.size, e.node, e.isFolder, e.isLink, !e.unsupported.empty()};
    // The data source is good until the next call to Next, which skips whatever the callback left
    // unread.
    if (!take(MemberOf(e), dataFrom, pass->tar.Data())) return io::Stopped();
  }
  return pass->tar.Finish();
}

io::Status CompressedFileReader::ForEachMember(const io::RandomAccessInput& input, const OpenOptions& options,
                                               const MemberVisitor& visitor) {
  // A hard link's data is read again from the member that holds it; the bar follows the main pass.
  LinkedData linked(*this, input, [&options](uint64_t) { return io::Report(options.progress, 0); });
  size_t index = 0;
  return Walk(input, options, [&](const Member& m, size_t dataFrom, io::ByteSource& data) {
    // The increment sits in the first operand so that it runs for each member, refused ones
    // included; otherwise later indexes would slip.
    if (dataFrom == index++ || !m.unsupported.empty()) return visitor(m, data);
    linked.Aim(dataFrom);
    return visitor(m, linked);
  });
}

io::Status CompressedFileReader::Open(const io::RandomAccessInput& input, const OpenOptions& options) {
  input_ = &input;
  members_.clear();
  // Both passes refer to the previous input and must not serve the new one.
  pass_.reset();
  linked_.reset();
  const std::string& path = options.archivePath.empty() ? options.archiveName : options.archivePath;
  tar_ = HoldsTar(options);
  if (tar_) {
    dataFrom_.clear();
    io::Status listed = Walk(input, options, [&](const Member& m, size_t dataFrom, io::ByteSource&) {
      members_.push_back(m);
      dataFrom_.push_back(dataFrom);
      return true;
    });
    // What decoded before damaged or cut data is listed; anything else ends here.
    if (!listed.ok() && !listed.IsDataFault()) members_.clear();
    RepairListYears(members_);
    return listed;
  }
  // Indexed by the Compression value, so the order must match that enum.
  static const char* const kSuffix[] = {".gz", ".bz2", ".Z"};
  Member m;
  m.name = SingleMemberName(path, kSuffix[int(kind_)]);
  // The unpacked size is not known before decoding, so the packed size stands for both.
  m.packedSize = m.size = input.Size();
  m.mtime = fs::ModTime(path).value_or(0);
  m.listTime = wintime::UnixToLocalSystemTime(m.mtime);
  m.listed = false;  // the document builds the one row itself
  members_ = {m};
  return io::Ok();
}

io::Status CompressedFileReader::Extract(size_t index, io::ByteSink& sink, const io::ProgressFn& progress) {
  if (!tar_) return Decode(*input_, sink, progress);
  if (index >= members_.size()) return io::Damaged("no such member");
  // The passes outlive this call, so their callbacks read this field instead of capturing one
  // call's progress.
  passProgress_ = progress;
  if (index < dataFrom_.size() && dataFrom_[index] != index) {
    // A hard link: its data lies with an earlier member.
    if (!linked_)
      linked_ = std::make_unique<LinkedData>(*this, *input_, [this](uint64_t) { return io::Report(passProgress_, 0); });
    linked_->Aim(dataFrom_[index]);
    return io::Copy(*linked_, sink, progress);
  }
  // Members asked in order run on in one pass; going back starts the decoding again.
  if (!pass_ || index < passIndex_) {
    pass_ = StartPass(*input_, [this](uint64_t) { return io::Report(passProgress_, 0); });
    passIndex_ = 0;
  }
  TarEntry e;
  // passIndex_ is the member Next gives next: at 3, a request for 5 calls Next three times and
  // leaves it at 6.
  for (; passIndex_ <= index; ++passIndex_) {
    if (!pass_->tar.Next(&e)) {
      io::Status s = pass_->tar.Finish();
      // With the pass dropped, a later call decodes from the start instead of going on from a
      // finished stream.
      pass_.reset();
      return s.ok() ? io::Damaged("the member is gone from the archive") : s;
    }
  }
  return io::Copy(pass_->tar.Data(), sink, progress);
}

std::unique_ptr<ArchiveReader> MakeTarReader() { return std::make_unique<CTarReader>(); }
std::unique_ptr<ArchiveReader> MakeTgzReader() {
  return std::make_unique<CompressedFileReader>(Compression::kGzip, Holds::kTar);
}
std::unique_ptr<ArchiveReader> MakeTarZReader() {
  return std::make_unique<CompressedFileReader>(Compression::kCompressZ, Holds::kTar);
}
// One bzip2 reader serves both tars and single files, where gzip and .Z have a factory for each.
std::unique_ptr<ArchiveReader> MakeBz2Reader() {
  return std::make_unique<CompressedFileReader>(Compression::kBzip2, Holds::kTarIfNamed);
}
std::unique_ptr<ArchiveReader> MakeGzReader() {
  return std::make_unique<CompressedFileReader>(Compression::kGzip, Holds::kOneFile);
}
std::unique_ptr<ArchiveReader> MakeZReader() {
  return std::make_unique<CompressedFileReader>(Compression::kCompressZ, Holds::kOneFile);
}

bool Bz2NameHoldsTar(const std::string& archivePath) {
  std::string name = Lower(fs::FileName(archivePath));
  // "A.TAR.BZ2" and "a.tar.old.bz2" match, while "a.tar" does not, having no dot after "tar".
  return name.find(".tar.") != std::string::npos || EndsWith(name, ".tbz2") || EndsWith(name, ".tbz");
}

std::string SingleMemberName(const std::string& archivePath, const std::string& suffix) {
  std::string name = fs::FileName(archivePath);
  // The name must be longer than the suffix, so a file called just ".gz" becomes ".gz.out", not an
  // empty name. Lower case serves the comparison alone: "Notes.GZ" gives "Notes".
  if (name.size() > suffix.size() && EndsWith(Lower(name), Lower(suffix)))
    return name.substr(0, name.size() - suffix.size());
  return name + ".out";
}

}  // namespace kestrel::formats
