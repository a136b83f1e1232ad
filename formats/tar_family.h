// The compressed members of the tar family: a tgz, tar.Z or tar.bz2 (streamed once from the
// decoder to the output when every member is extracted; for a listing or a selection decoded
// whole into a private scratch file and read as a tar from there), and a single .gz, .Z or .bz2 file (one
// member, named after the file, decoded as it is extracted).
#pragma once
#include <memory>
#include <string>

#include "common/folders.h"
#include "formats/tar_reader.h"

namespace kestrel::formats {

enum class Compression { kGzip, kBzip2, kCompressZ };
// What the compressed data holds: a tar, one file, or, for bzip2, what the file name says.
enum class Holds { kTar, kOneFile, kTarIfNamed };

class CompressedFileReader : public ArchiveReader {
 public:
  CompressedFileReader(Compression kind, Holds holds) : kind_(kind), holds_(holds) {}

  // A compressed tar is decoded here; data that breaks off fails the open with the tar read so
  // far as the members.
  io::Status Open(const io::RandomAccessInput& input, const OpenOptions& options) override;
  const std::vector<Member>& Members() const override { return tar_ ? tar_->Members() : single_; }
  io::Status Extract(size_t index, io::ByteSink& sink, const io::ProgressFn& progress) override;
  // A compressed tar streams: decoded on a thread of its own while its members are written.
  bool Streams(const OpenOptions& options) const override;
  io::Status ForEachMember(const io::RandomAccessInput& input, const OpenOptions& options,
                           const MemberVisitor& visitor) override;

 private:
  bool HoldsTar(const OpenOptions& options) const;
  io::Status Decode(io::ByteSource& packed, io::ByteSink& out, const io::ProgressFn& progress) const;

  Compression kind_;
  Holds holds_;
  const io::RandomAccessInput* input_ = nullptr;
  std::unique_ptr<ScratchFile> staged_;
  io::InputFile stagedInput_;
  std::unique_ptr<CTarReader> tar_;
  std::vector<Member> single_;
};

// The factories of the tar family's rows.
std::unique_ptr<ArchiveReader> MakeTarReader();
std::unique_ptr<ArchiveReader> MakeTgzReader();
std::unique_ptr<ArchiveReader> MakeTarZReader();
std::unique_ptr<ArchiveReader> MakeBz2Reader();
std::unique_ptr<ArchiveReader> MakeGzReader();
std::unique_ptr<ArchiveReader> MakeZReader();

// A bz2 archive holds a tar when its file name (not its folders) says so: ".tar." or a
// ".tbz2"/".tbz" suffix, in any case.
bool Bz2NameHoldsTar(const std::string& archivePath);

// The file a single compressed file decompresses to: its file name without the final suffix
// (".gz", ".bz2", ".Z"), compared without case; "NAME.out" when no suffix is there to remove.
std::string SingleMemberName(const std::string& archivePath, const std::string& suffix);

}  // namespace kestrel::formats
