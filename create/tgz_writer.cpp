// The tgz writer: the tar stream in one gzip member, deflated by zlib on every core. An add
// decodes the old archive with the suite's own gzip decoder.
#include <cerrno>
#include <cstring>

#include "codecs/gzip_decoder.h"
#include "codecs/gzip_parallel.h"
#include "codecs/job_pool.h"
#include "create/tar_writer.h"
#include "create/write_workers.h"

namespace kestrel::create {
namespace {

// Blocks deflated on every core into one gzip member.
class GzipSink : public PackSink {
 public:
  GzipSink(io::ByteSink& out, formats::Level level)
      : gzip_(out, DeflateLevel(level), codecs::JobPool::ForThisMachine()) {}
  bool Write(const void* data, size_t size) override { return gzip_.Write(data, size); }
  bool Finish() override { return gzip_.Finish(); }
  std::string Error() const override { return gzip_.Error(); }

 private:
  codecs::ParallelGzipWriter gzip_;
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
