// The tgz writer: the tar stream in one gzip member around zlib's raw deflate. An add decodes the
// old archive with the suite's own gzip decoder.
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "codecs/gzip_decoder.h"
#include "create/tar_writer.h"
#include "create/write_workers.h"
#include "io/crc32.h"
#include "io/endian.h"

namespace kestrel::create {
namespace {

// No name, no time, no extra flags; operating system 11.
constexpr uint8_t kGzipHeader[10] = {0x1F, 0x8B, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0B};

class GzipSink : public PackSink {
 public:
  GzipSink(io::ByteSink& out, formats::Level level) : out_(out), buf_(1 << 16) {
    std::memset(&z_, 0, sizeof z_);
    ready_ = deflateInit2(&z_, DeflateLevel(level), Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
    if (!ready_) error_ = "deflate could not start";
    headerPending_ = ready_;
  }
  ~GzipSink() override {
    if (ready_) deflateEnd(&z_);
  }
  bool Write(const void* data, size_t size) override {
    crc_.Update(data, size);
    length_ += size;
    return Deflate(static_cast<const uint8_t*>(data), size, Z_NO_FLUSH);
  }
  bool Finish() override {
    if (!Deflate(nullptr, 0, Z_FINISH)) return false;
    uint8_t trailer[8];
    io::PutLe32(trailer, crc_.Value());
    io::PutLe32(trailer + 4, uint32_t(length_));
    return out_.Write(trailer, sizeof trailer);
  }
  std::string Error() const override { return error_; }

 private:
  bool Deflate(const uint8_t* data, size_t size, int flush) {
    if (!ready_) return false;
    if (headerPending_) {
      if (!out_.Write(kGzipHeader, sizeof kGzipHeader)) return false;
      headerPending_ = false;
    }
    do {
      uInt step = uInt(std::min<size_t>(size, 1u << 30));
      z_.next_in = const_cast<Bytef*>(data);
      z_.avail_in = step;
      data += step, size -= step;
      int mode = size > 0 ? Z_NO_FLUSH : flush;
      for (;;) {
        z_.next_out = buf_.data();
        z_.avail_out = uInt(buf_.size());
        int rc = deflate(&z_, mode);
        if (rc == Z_STREAM_ERROR) {
          error_ = "deflate failed";
          return false;
        }
        size_t produced = buf_.size() - z_.avail_out;
        if (produced > 0 && !out_.Write(buf_.data(), produced)) return false;
        if (mode == Z_FINISH ? rc == Z_STREAM_END : z_.avail_in == 0 && z_.avail_out != 0) break;
      }
    } while (size > 0);
    return true;
  }

  io::ByteSink& out_;
  z_stream z_;
  std::vector<uint8_t> buf_;
  io::Crc32 crc_;
  uint64_t length_ = 0;
  bool ready_ = false, headerPending_ = false;
  std::string error_;
};

io::Status UnpackGzip(const std::string& path, io::ByteSink& tar, const io::ProgressFn& progress) {
  io::InputFile file;
  if (!file.Open(path)) return io::Unsupported(std::strerror(errno));
  io::RangeSource in(file, 0);
  codecs::CGzipZipDecoder decoder;
  decoder.SetProgressDialog(progress);
  io::Status decoded = decoder.Decode(in, tar);
  if (decoded.ok() && decoder.NothingToDecode()) return io::Unsupported("not gzip");
  return decoded;
}

}  // namespace

std::unique_ptr<PackSink> MakeGzipSink(io::ByteSink& file, formats::Level level) {
  return std::make_unique<GzipSink>(file, level);
}

std::unique_ptr<formats::ArchiveWriter> MakeTgzWriter() { return MakeTarFamilyWriter({MakeGzipSink, UnpackGzip}); }

}  // namespace kestrel::create
