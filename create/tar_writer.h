// The tar family's write side, shared by the tar, tgz and tar.bz2 writers: member headers, the
// walk that finds where an existing archive's members end, and the one run that writes a new
// archive or an old one with new members, always into a file beside it that replaces it only at
// the end.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "formats/archive_writer.h"
#include "io/progress.h"
#include "io/status.h"
#include "io/stream.h"

namespace kestrel::create {

inline constexpr size_t kTarBlock = 512;

// The header blocks of a member of `size` bytes: one v7 header (the given permission bits, ids 0,
// type '0' for a file, '5' for a folder, whose name ends with '/'). A name of 100 bytes or more goes into the ustar prefix and name fields when a '/' splits
// it so, else behind a GNU long-name record. Sizes past the octal field are written base-256;
// times are clamped to what the octal field holds.
std::string TarHeaders(const std::string& name, uint64_t size, int64_t mtime, uint32_t mode = 0644, char type = '0');

// Passes an existing tar to `out` up to the end of its last member's data (long-name, pax and
// sparse records included) and drops the end blocks and whatever follows them that is no
// member; members behind an inner end mark (tars joined with cat), which the reader lists, go on.
class TarTailCutter : public io::ByteSink {
 public:
  explicit TarTailCutter(io::ByteSink& out) : out_(out) {}
  // False when the bytes are not a tar or `out` failed (see Finish and OutputFailed).
  bool Write(const void* data, size_t size) override;
  // After the last byte: ok, unsupported (the first block is no tar header), damaged (a later
  // header fails its checksum) or truncated (the input ended inside a member).
  io::Status Finish() const;
  bool OutputFailed() const { return outFailed_; }

 private:
  bool Block();
  bool Pass(const void* data, size_t size);

  io::ByteSink& out_;
  uint8_t block_[kTarBlock] = {};
  size_t have_ = 0;
  enum class Want { Header, Extension, Data, End } want_ = Want::Header;
  uint64_t dataLeft_ = 0;
  bool first_ = true, outFailed_ = false;
  bool named_ = false;  // a long-name or pax record waits for the header it belongs to
  io::Status status_;
};

// A compressor between the tar stream and the archive file.
class PackSink : public io::ByteSink {
 public:
  // Writes what the compressor still holds and the format's trailer.
  virtual bool Finish() = 0;
  // Why the compressor itself failed (empty when the file refused the bytes).
  virtual std::string Error() const { return {}; }
};

// The compressors of tgz (create/tgz_writer.cpp) and tar.bz2 (create/tbz_writer.cpp).
std::unique_ptr<PackSink> MakeGzipSink(io::ByteSink& file, formats::Level level);
std::unique_ptr<PackSink> MakeBzip2Sink(io::ByteSink& file, formats::Level level);

struct TarPacking {
  // Wraps the archive file; nullptr for a plain tar.
  std::unique_ptr<PackSink> (*pack)(io::ByteSink& file, formats::Level level) = nullptr;
  // Unpacks an existing archive into `tar`, counting packed bytes; nullptr for a plain tar
  // (copied as it is).
  io::Status (*unpack)(const std::string& path, io::ByteSink& tar, const io::ProgressFn& progress) = nullptr;
  // Checked before an add: the path names a tar of this packing (nullptr: any).
  bool (*addable)(const std::string& path) = nullptr;
};

// The writer of every tar type: a new archive, or an old one with new members, always written
// into a file beside it that replaces it only at the end.
std::unique_ptr<formats::ArchiveWriter> MakeTarFamilyWriter(const TarPacking& packing);

}  // namespace kestrel::create
