// The compressed members of the tar family: a tgz, tar.Z or tar.bz2, read as a tar straight from
// its decoder (nothing is staged on disk: a listing decodes it once, and members are extracted
// in a second pass that runs on from one member to the next), and a single .gz, .Z or .bz2 file
// (one member, named after the file, decoded as it is extracted).
#pragma once
#include <functional>
#include <memory>
#include <string>

#include "formats/tar_reader.h"

namespace kestrel::formats {

enum class Compression { kGzip, kBzip2, kCompressZ };
// What the compressed data holds: a tar, one file, or, for bzip2, what the file name says.
enum class Holds { kTar, kOneFile, kTarIfNamed };

class CompressedFileReader : public ArchiveReader {
 public:

  CompressedFileReader(Compression kind, Holds holds);
  ~CompressedFileReader() override;
  // A compressed tar is decoded here; data that breaks off fails the open with the tar read so
  // far as the members.
  io::Status Open(const io::RandomAccessInput& input, const OpenOptions& options) override;
  const std::vector<Member>& Members() const override { return members_; }
  std::vector<Member> TakeMembers() override { return std::move(members_); }
  io::Status Extract(size_t index, io::ByteSink& sink, const io::ProgressFn& progress) override;
  // A compressed tar's stream was checked by its decoder: its faults are damage.
  bool SureOfItsType() const override { return tar_; }
  // A compressed tar streams: decoded on a thread of its own while its members are written.
  bool Streams(const OpenOptions& options) const override;
  io::Status ForEachMember(const io::RandomAccessInput& input, const OpenOptions& options,
                           const MemberVisitor& visitor) override;

 private:
  bool HoldsTar(const OpenOptions& options) const;
  class LinkedData;
  // The members in order, each with the index of the member whose data it has (its own, or for
  // a hard link the earlier member it names) and the stream's data.
  io::Status Walk(const io::RandomAccessInput& input, const OpenOptions& options,
                  const std::function<bool(const Member&, size_t dataFrom, io::ByteSource& data)>& take);
  // A pass over the decoded tar, from its start.
  struct Pass;
  std::unique_ptr<Pass> StartPass(const io::RandomAccessInput& input, io::ProgressFn progress) const;
  io::Status Decode(const io::RandomAccessInput& input, io::ByteSink& out, const io::ProgressFn& progress) const;

  Compression kind_;
  Holds holds_;
  const io::RandomAccessInput* input_ = nullptr;
  bool tar_ = false;
  std::vector<Member> members_;
  std::unique_ptr<Pass> pass_;       // the extraction pass, at member passIndex_ next
  size_t passIndex_ = 0;
  std::vector<size_t> dataFrom_;     // per member: the member whose data it extracts
  std::unique_ptr<LinkedData> linked_;
  io::ProgressFn passProgress_;      // the current Extract's, polled while the pass decodes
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
