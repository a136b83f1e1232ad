/*
 * Extracts items by decoding their folder forward and cutting the output at each item's offset.
 * ExtractItem opens a folder stream when the current one cannot reach the item, then moves all
 * bytes through Pull, which keeps the folder position and folder CRC in step. Reading a folder's
 * items in ascending order reuses the stream, while going back restarts the decode. A failure
 * while decoding drops the stream.
 */
#include "formats/sevenzip/sevenzip_extract.h"

#include <algorithm>
#include <new>

namespace kestrel::sevenzip {
namespace {
// Decoded bytes are pulled, checked and handed on in pieces of this size; stops come between.
constexpr size_t kPiece = size_t(1) << 18;
}  // namespace

CSevenZipExtractor::CSevenZipExtractor(const io::RandomAccessInput& in, const SevenZipDatabase& db)
    : db_(db), decoder_(in), broken_(db.Folders.size()) {
  itemOffset_.assign(db.Files.size(), 0);
  uint32_t folder = SevenZipDatabase::kNoFolder;
  uint64_t offset = 0;
  // Items of one folder lie end to end, so an offset is the sum of the sizes before it, restarting
  // at 0 when the folder changes. Sizes 10, 20 and 5 give offsets 0, 10 and 30.
  for (size_t i = 0; i < db.Files.size(); ++i) {
    uint32_t f =
        i < db.FileIndexToFolderIndexMap.size() ? db.FileIndexToFolderIndexMap[i] : SevenZipDatabase::kNoFolder;
    if (f == SevenZipDatabase::kNoFolder) continue;
    if (f != folder) {
      folder = f;
      offset = 0;
    }
    itemOffset_[i] = offset;
    if (db.Files[i].HasStream) offset += db.Files[i].Size;
  }
}

void CSevenZipExtractor::SetPassword(const std::string& utf8) {
  decoder_.SetPassword(utf8);
  // Folders that failed under another password may decode now.
  std::fill(broken_.begin(), broken_.end(), io::Ok());
}

io::Status CSevenZipExtractor::FolderStatus(uint32_t fileIndex) const {
  if (fileIndex >= db_.Files.size()) return io::Ok();
  const uint32_t folder = db_.FileIndexToFolderIndexMap[fileIndex];
  return folder == SevenZipDatabase::kNoFolder ? io::Ok() : broken_[folder];
}

void CSevenZipExtractor::Drop() {
  stream_.reset();
  cachedFolder_ = SevenZipDatabase::kNoFolder;
  folderPos_ = 0;
}

io::Status CSevenZipExtractor::Pull(uint8_t* data, size_t size) {
  int64_t n = io::ReadFull(*stream_, data, size);
  // A negative count is the stream's own failure, a short one an early end. CRC and position move
  // only after a full read.
  if (n < 0) return stream_->Failure();
  if (size_t(n) != size) return io::Truncated("7z folder ends early");
  if (db_.Folders[cachedFolder_].UnpackCrcDefined) folderCrc_.Update(data, size);
  folderPos_ += size;
  return io::Ok();
}

io::Status CSevenZipExtractor::ExtractItem(uint32_t fileIndex, io::ByteSink& sink, const io::ProgressFn& progress) {
  if (fileIndex >= db_.Files.size()) return io::Damaged("7z item index");
  const SevenZipFileItem& item = db_.Files[fileIndex];
  const uint32_t folderIndex = db_.FileIndexToFolderIndexMap[fileIndex];
  if (!item.HasStream || folderIndex == SevenZipDatabase::kNoFolder) return io::Ok();
  // Nothing to decode: an empty file comes out whatever its folder's method or state.
  if (item.Size == 0) return item.CrcDefined && item.Crc != 0 ? io::Damaged("7z item CRC") : io::Ok();
  const SevenZipFolder& folder = db_.Folders[folderIndex];
  const uint64_t offset = itemOffset_[fileIndex];
  const uint64_t folderSize = folder.GetUnpackSize();
  // Comparing with the room left after the offset avoids a sum of offset and size that could
  // overflow.
  if (offset > folderSize || item.Size > folderSize - offset) return io::Damaged("7z item sizes");
  if (!broken_[folderIndex].ok()) return broken_[folderIndex];

  io::Status r;
  // The stream only runs forward, so an item that starts before the current position needs a fresh
  // decode.
  if (cachedFolder_ != folderIndex || !stream_ || folderPos_ > offset) {
    Drop();
    r = decoder_.Open(db_, folderIndex, stream_);
    cachedFolder_ = folderIndex;
    folderCrc_.Reset();
    ++decodeCount_;
  }
  io::Crc32 crc;
  try {
    if (r.ok() && piece_.empty()) piece_.resize(kPiece);
    // Skipped bytes also go through Pull, or the folder CRC would miss them.
    while (r.ok() && folderPos_ < offset) {
      r = io::Report(progress, 0) ? Pull(piece_.data(), size_t(std::min<uint64_t>(kPiece, offset - folderPos_)))
                                  : io::Stopped();
    }
    for (uint64_t done = 0; r.ok() && done < item.Size;) {
      const size_t n = size_t(std::min<uint64_t>(kPiece, item.Size - done));
      uint8_t* p = piece_.data();
      // A stop asked for between two items ends before any byte reaches the sink.
      if (!io::Report(progress, 0)) {
        r = io::Stopped();
        break;
      }
      if (r = Pull(p, n); !r.ok()) break;
      crc.Update(p, n);
      done += n;
      if (!sink.Write(p, n))
        r = io::WriteFailed();
      else if (!io::Report(progress, n))
        r = io::Stopped();
    }
  } catch (const std::bad_alloc&) {
    r = io::Unsupported("not enough memory for a 7z item");
  }
  // The folder CRC can be judged only once the folder's last byte was pulled; an item ending
  // earlier leaves it unchecked.
  if (r.ok() && folderPos_ == folderSize && folder.UnpackCrcDefined && folderCrc_.Value() != folder.UnpackCrc)
    r = io::Damaged("7z folder CRC");
  if (r.ok() && item.CrcDefined && crc.Value() != item.Crc) r = io::Damaged("7z item CRC");
  if (!r.ok()) {
    Drop();
    // A stop or a failed write does not condemn the folder, so a later call may decode it again.
    if (r.IsDataFault() || r.code() == io::StatusCode::kUnsupported) broken_[folderIndex] = r;
    return r;
  }
  return io::Ok();
}

}  // namespace kestrel::sevenzip
