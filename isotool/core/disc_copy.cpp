/*
 * Copies a volume into a file piece by piece and works out the names that go with it.
 * VolumeBytesToCopy fixes the length before the output is opened, and the loop then reads, writes
 * and reports until that length is reached. The output takes its final name only at Commit, so
 * each earlier return abandons the copy. The remaining functions are plain text work on the label
 * and the output path.
 */
#include "isotool/core/disc_copy.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "common/unique_name.h"
#include "formats/iso_reader.h"
#include "platform/fs.h"

namespace kestrel::platter {

uint64_t VolumeBytesToCopy(const io::RandomAccessInput& volume) {
  uint64_t device = volume.Size();
  CIsoReader reader;
  // A volume the reader cannot open, or whose layout is not Plain, is copied whole, as its
  // descriptor is not relied on for the length.
  if (!reader.Open(volume).ok() || reader.Layout() != IsoImageLayout::Plain) return device;
  const IsoVolumeDescriptor& d = reader.Descriptors()[reader.MainDescriptorIndex()];
  // The primary descriptor's size; a Joliet one repeats it.
  uint64_t block = d.logicalBlockSize ? d.logicalBlockSize : 2048;
  // Computed in 64 bits: 3,000,000 blocks of 2,048 bytes are 6,144,000,000 bytes, more than 32
  // bits hold.
  uint64_t bytes = uint64_t(d.volumeSpaceSize) * block;
  return bytes > 0 && bytes <= device ? bytes : device;
}

DiscCopyResult CopyVolumeToFile(const io::RandomAccessInput& volume, const std::string& outputPath, RunControl& run,
                                const std::function<void(uint64_t, uint64_t)>& progress) {
  DiscCopyResult result;
  const uint64_t total = VolumeBytesToCopy(volume);
  // Rounded up: 25,000,000 bytes make 3 pieces, the last of 4,520,000 bytes. At least 1, so that
  // progress has no zero range for an empty volume.
  const uint64_t count = std::max<uint64_t>(1, (total + kCopyPieceSize - 1) / kCopyPieceSize);
  fs::CreateFolders(fs::ParentFolder(outputPath));
  fs::SafeOutputFile out;
  if (!out.Open(outputPath)) {
    result.outcome = DiscCopyOutcome::WriteFailed;
    result.detail = out.Error();
    return result;
  }
  // Not zeroed: every byte written is read first.
  std::unique_ptr<char[]> piece(new char[kCopyPieceSize]);
  uint64_t done = 0, pieces = 0;
  if (progress) progress(0, count);
  while (done < total) {
    if (!run.running) {
      result.outcome = DiscCopyOutcome::Cancelled;
      return result;  // the temporary file goes with `out`
    }
    size_t want = size_t(std::min<uint64_t>(kCopyPieceSize, total - done));
    int64_t got = volume.ReadAt(done, piece.get(), want);
    // A short read is fine, the next one continues at `done`; zero bytes before the end would loop
    // forever and counts as a failure.
    if (got < 0 || (got == 0 && done < total)) {
      result.outcome = DiscCopyOutcome::ReadFailed;
      result.detail = got < 0 ? std::strerror(errno) : "the volume ended early";
      return result;
    }
    if (!out.Write(piece.get(), size_t(got))) {
      result.outcome = DiscCopyOutcome::WriteFailed;
      result.detail = out.Error();
      return result;
    }
    done += uint64_t(got);
    ++pieces;
    // Short reads can take more rounds than planned, so the reported number is capped at the
    // count.
    if (progress) progress(std::min(pieces, count), count);
  }
  if (!out.Commit()) {
    result.outcome = DiscCopyOutcome::WriteFailed;
    result.detail = out.Error();
    return result;
  }
  // Set only after the commit; a cancelled or failed copy reports 0 bytes.
  result.bytes = done;
  return result;
}

std::string LabelFromDisplayName(const std::string& displayName) {
  // "Model (D:)  DATA" gives "DATA", and "Model (D:)" gives an empty label.
  size_t close = displayName.find(')');
  if (close == std::string::npos) return displayName;
  size_t start = displayName.find_first_not_of(' ', close + 1);
  return start == std::string::npos ? std::string() : displayName.substr(start);
}

std::string WithIsoExtension(const std::string& path) {
  return path.find(".iso") == std::string::npos ? path + ".iso" : path;
}

std::string CopyOutputPath(const std::string& typed, const std::string& kestrelFolder) {
  std::string path = typed.find('/') == std::string::npos ? kestrelFolder + "/" + typed : typed;
  // The extension goes on first so that the final name is tested: with disc.iso present, "disc"
  // becomes "disc(2).iso".
  return MakeUniqueName(WithIsoExtension(path));
}

}  // namespace kestrel::platter
