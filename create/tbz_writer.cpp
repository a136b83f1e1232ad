// The tar.bz2 writer: the tar stream through libbz2's compressor (block size by level), on every
// core. The browser takes a .bz2 for a tar only by its name, so a new archive gets a name that
// says so.
#include <cerrno>
#include <cstring>

#include "codecs/bz2_parallel.h"
#include "codecs/job_pool.h"
#include "common/strings.h"
#include "create/create_messages.h"
#include "create/tar_writer.h"
#include "create/write_workers.h"
#include "formats/tar_family.h"
#include "platform/message.h"

namespace kestrel::create {
namespace {

// Chunks compressed on every core, written as the streams of one file.
class Bzip2Sink : public PackSink {
 public:
  Bzip2Sink(io::ByteSink& out, formats::Level level)
      : bzip2_(out, Bzip2BlockSize(level), codecs::JobPool::ForThisMachine()) {}
  bool Write(const void* data, size_t size) override { return bzip2_.Write(data, size); }
  bool Finish() override { return bzip2_.Finish(); }
  std::string Error() const override { return bzip2_.Error(); }

 private:
  codecs::ParallelBzip2Writer bzip2_;
};

io::Status UnpackBzip2(const std::string& path, io::ByteSink& tar, const io::ProgressFn& progress) {
  io::InputFile file;
  if (!file.Open(path)) return io::Unsupported(std::strerror(errno));
  codecs::ParallelBzip2Source data(file, 0, progress);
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
