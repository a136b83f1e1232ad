#include "formats/tar_family.h"

#include <unistd.h>

#include <algorithm>

#include "codecs/bz2_stream.h"
#include "codecs/compress_z_decoder.h"
#include "codecs/gzip_decoder.h"

namespace kestrel {
namespace {

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

std::string BaseName(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

StageResult StageCompressedTar(const std::string& archivePath, TarCompression kind, int fd,
                               DecodeProgress* target) {
  if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0) return StageResult::WriteError;
  FileSource source;
  if (!source.Open(archivePath)) return StageResult::Refused;
  FdSink sink(fd);
  switch (kind) {
    case TarCompression::Gzip: {
      CGzipZipDecoder decoder;
      decoder.SetProgressDialog(target);
      int r = decoder.Decode(source, sink);
      if (decoder.Stopped()) return StageResult::Stopped;
      if (r == CGzipZipDecoder::kOk) return StageResult::Ok;
      if (r == CGzipZipDecoder::kCannotStart) return StageResult::Refused;
      return r == CGzipZipDecoder::kWriteError ? StageResult::WriteError : StageResult::DataError;
    }
    case TarCompression::Bzip2:
      switch (DecodeBzip2(source, sink, target)) {
        case Bz2Result::Ok: return StageResult::Ok;
        case Bz2Result::NotBzip2: return StageResult::Refused;
        case Bz2Result::Stopped: return StageResult::Stopped;
        case Bz2Result::WriteError: return StageResult::WriteError;
        case Bz2Result::DataError: break;
      }
      return StageResult::DataError;
    case TarCompression::CompressZ: {
      // The .Z decoder reports no progress and polls nothing: it runs to its end.
      CCompressZDecoder decoder;
      int r = decoder.Decode(source, sink);
      if (r == CCompressZDecoder::kOk) return StageResult::Ok;
      return r == CCompressZDecoder::kRefused ? StageResult::Refused : StageResult::DataError;
    }
  }
  return StageResult::Refused;
}

bool Bz2NameHoldsTar(const std::string& archivePath) {
  std::string name = Lower(BaseName(archivePath));
  return name.find(".tar.") != std::string::npos || EndsWith(name, ".tbz2") || EndsWith(name, ".tbz");
}

std::string SingleMemberName(const std::string& archivePath, const std::string& suffix) {
  std::string name = BaseName(archivePath);
  if (name.size() > suffix.size() && EndsWith(Lower(name), Lower(suffix)))
    return name.substr(0, name.size() - suffix.size());
  return name + ".out";
}

}  // namespace kestrel
