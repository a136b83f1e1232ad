#include "formats/tar_family.h"

#include <algorithm>

#include "codecs/bz2_stream.h"
#include "codecs/compress_z_decoder.h"
#include "codecs/gzip_decoder.h"
#include "common/wintime.h"
#include "io/pipe.h"
#include "platform/codepage.h"
#include "platform/fs.h"

namespace kestrel::formats {
namespace {

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

io::Status CompressedFileReader::Decode(io::ByteSource& packed, io::ByteSink& out,
                                        const io::ProgressFn& progress) const {
  switch (kind_) {
    case Compression::kGzip: {
      codecs::CGzipZipDecoder decoder;
      decoder.SetProgressDialog(progress);
      return decoder.Decode(packed, out);
    }
    case Compression::kBzip2: {
      codecs::Bzip2Source data(packed, progress);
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
  return holds_ == Holds::kTar || (holds_ == Holds::kTarIfNamed && Bz2NameHoldsTar(path));
}

bool CompressedFileReader::Streams(const OpenOptions& options) const { return HoldsTar(options); }

io::Status CompressedFileReader::ForEachMember(const io::RandomAccessInput& input, const OpenOptions& options,
                                               const MemberVisitor& visitor) {
  if (!HoldsTar(options)) return io::Unsupported("not a tar");
  io::DecoderPipe decoded(
      [&](io::ByteSink& out, const io::ProgressFn& progress) {
        io::RangeSource packed(input, 0);
        return Decode(packed, out, progress);
      },
      options.progress);
  TarStream tar(decoded, cp::AnsiCodePage());
  TarEntry e;
  while (tar.Next(&e)) {
    if (!visitor(MemberOf(e), tar.Data())) return io::Stopped();
  }
  return tar.Finish();
}

io::Status CompressedFileReader::Open(const io::RandomAccessInput& input, const OpenOptions& options) {
  input_ = &input;
  const std::string& path = options.archivePath.empty() ? options.archiveName : options.archivePath;
  if (HoldsTar(options)) {
    staged_ = std::make_unique<ScratchFile>("tar");
    if (!staged_->ok()) return io::WriteFailed("no scratch file");
    io::RangeSource packed(input, 0);
    io::FdSink out(staged_->fd());
    io::Status decoded = Decode(packed, out, options.progress);
    // What decoded before damaged or cut data is listed; anything else ends here.
    if (!decoded.ok() && !decoded.IsDataFault()) return decoded;
    if (!stagedInput_.Open(staged_->path())) return io::WriteFailed("scratch file gone");
    tar_ = std::make_unique<CTarReader>();
    io::Status listed = tar_->Open(stagedInput_, options);
    return decoded.ok() ? listed : decoded;
  }
  static const char* const kSuffix[] = {".gz", ".bz2", ".Z"};
  Member m;
  m.name = SingleMemberName(path, kSuffix[int(kind_)]);
  m.packedSize = m.size = input.Size();
  m.mtime = fs::ModTime(path).value_or(0);
  m.listTime = wintime::UnixToLocalSystemTime(m.mtime);
  m.listed = false;  // the document builds the one row itself
  single_ = {m};
  return io::Ok();
}

io::Status CompressedFileReader::Extract(size_t index, io::ByteSink& sink, const io::ProgressFn& progress) {
  if (tar_) return tar_->Extract(index, sink, progress);
  io::RangeSource packed(*input_, 0);
  return Decode(packed, sink, progress);
}

std::unique_ptr<ArchiveReader> MakeTarReader() { return std::make_unique<CTarReader>(); }
std::unique_ptr<ArchiveReader> MakeTgzReader() {
  return std::make_unique<CompressedFileReader>(Compression::kGzip, Holds::kTar);
}
std::unique_ptr<ArchiveReader> MakeTarZReader() {
  return std::make_unique<CompressedFileReader>(Compression::kCompressZ, Holds::kTar);
}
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
  return name.find(".tar.") != std::string::npos || EndsWith(name, ".tbz2") || EndsWith(name, ".tbz");
}

std::string SingleMemberName(const std::string& archivePath, const std::string& suffix) {
  std::string name = fs::FileName(archivePath);
  if (name.size() > suffix.size() && EndsWith(Lower(name), Lower(suffix)))
    return name.substr(0, name.size() - suffix.size());
  return name + ".out";
}

}  // namespace kestrel::formats
