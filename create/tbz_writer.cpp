// The tar.bz2 writer: the tar stream through libbz2's compressor (block size by level). The
// browser takes a .bz2 for a tar only by its name, so a new archive gets a name that says so.
#include <bzlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "codecs/bz2_stream.h"
#include "common/strings.h"
#include "create/create_messages.h"
#include "create/tar_writer.h"
#include "create/write_workers.h"
#include "formats/tar_family.h"
#include "platform/message.h"

namespace kestrel::create {
namespace {

class Bzip2Sink : public PackSink {
 public:
  Bzip2Sink(io::ByteSink& out, formats::Level level) : out_(out), buf_(1 << 16) {
    std::memset(&bz_, 0, sizeof bz_);
    ready_ = BZ2_bzCompressInit(&bz_, Bzip2BlockSize(level), 0, 0) == BZ_OK;
    if (!ready_) error_ = "bzip2 could not start";
  }
  ~Bzip2Sink() override {
    if (ready_) BZ2_bzCompressEnd(&bz_);
  }
  bool Write(const void* data, size_t size) override {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
      unsigned step = unsigned(std::min<size_t>(size, 1u << 30));
      if (!Compress(p, step, BZ_RUN)) return false;
      p += step, size -= step;
    }
    return true;
  }
  bool Finish() override { return Compress(nullptr, 0, BZ_FINISH); }
  std::string Error() const override { return error_; }

 private:
  bool Compress(const char* data, unsigned size, int action) {
    if (!ready_) return false;
    bz_.next_in = const_cast<char*>(data);
    bz_.avail_in = size;
    for (;;) {
      bz_.next_out = buf_.data();
      bz_.avail_out = unsigned(buf_.size());
      int rc = BZ2_bzCompress(&bz_, action);
      if (rc != BZ_RUN_OK && rc != BZ_FINISH_OK && rc != BZ_STREAM_END) {
        error_ = "bzip2 failed (" + std::to_string(rc) + ")";
        return false;
      }
      size_t produced = buf_.size() - bz_.avail_out;
      if (produced > 0 && !out_.Write(buf_.data(), produced)) return false;
      if (action == BZ_FINISH ? rc == BZ_STREAM_END : bz_.avail_in == 0) return true;
    }
  }

  io::ByteSink& out_;
  bz_stream bz_;
  std::vector<char> buf_;
  bool ready_ = false;
  std::string error_;
};

io::Status UnpackBzip2(const std::string& path, io::ByteSink& tar, const io::ProgressFn& progress) {
  io::InputFile file;
  if (!file.Open(path)) return io::Unsupported(std::strerror(errno));
  io::RangeSource in(file, 0);
  codecs::Bzip2Source data(in, progress);
  return io::Copy(data, tar);
}

}  // namespace

std::unique_ptr<PackSink> MakeBzip2Sink(io::ByteSink& file, formats::Level level) {
  return std::make_unique<Bzip2Sink>(file, level);
}

// A new archive whose file name does not say tar: its ".bz2" becomes ".tar.bz2", or ".tar.bz2"
// is appended. Only the last path component is looked at.
std::string TarBz2ArchivePath(const std::string& path) {
  if (formats::Bz2NameHoldsTar(path)) return path;
  size_t nameStart = path.rfind('/') + 1;  // npos + 1 == 0
  size_t bz2 = path.rfind(".bz2");
  if (bz2 != std::string::npos && bz2 >= nameStart) return path.substr(0, bz2) + ".tar.bz2" + path.substr(bz2 + 4);
  return path + ".tar.bz2";
}

// A single compressed file, not a tar: there is nothing to add to.
bool HoldsTar(const std::string& path) { return formats::Bz2NameHoldsTar(path); }

std::unique_ptr<formats::ArchiveWriter> MakeTarBz2Writer() {
  return MakeTarFamilyWriter({MakeBzip2Sink, UnpackBzip2, HoldsTar});
}

}  // namespace kestrel::create
