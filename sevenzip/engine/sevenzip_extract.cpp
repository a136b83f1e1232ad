/*
 * Extracts single files from the folders of a 7z archive, decoding each folder as one forward
 * stream. The stream stays open between calls, so asking for files in archive order decodes a
 * folder once, while going back opens it again. Pull is the path for all decoded bytes, skipped
 * ones included, which keeps folderPos_ and folderCrc_ in step with the stream.
 */
#include "sevenzip/engine/sevenzip_extract.h"

#include <algorithm>
#include <new>

#include "sevenzip/engine/crc32.h"

namespace kestrel::sz {

CSevenZipExtractor::CSevenZipExtractor(IInStream& in, const SevenZipDatabase& db, IEngineHost* host)
    : in_(in), db_(db), host_(host), decoder_(in, host) {
  itemOffset_.assign(db.Files.size(), 0);
  uint32_t folder = SevenZipDatabase::kNoFolder;
  uint64_t offset = 0;
  for (size_t i = 0; i < db.Files.size(); ++i) {
    uint32_t f = i < db.FileIndexToFolderIndexMap.size() ? db.FileIndexToFolderIndexMap[i] : SevenZipDatabase::kNoFolder;
    if (f == SevenZipDatabase::kNoFolder) continue;
    if (f != folder) {
      folder = f;
      offset = 0;
    }
    // Sizes 100, 50 and 30 in one folder give offsets 0, 100 and 150. This relies on a folder's
    // files being adjacent in the list, because the sum restarts whenever the folder changes.
    itemOffset_[i] = offset;
    if (db.Files[i].HasStream) offset += db.Files[i].Size;
  }
}

void CSevenZipExtractor::Drop() {
  stream_.reset();
  cachedFolder_ = SevenZipDatabase::kNoFolder;
  folderPos_ = 0;
}

SzResult CSevenZipExtractor::Pull(uint8_t* data, size_t size) {
  while (size > 0) {
    size_t got = 0;
    if (SzResult r = stream_->Read(data, size, got)) return r;
    // An early end counts as a failure, since callers need the full size.
    if (got == 0) return kSzFail;
    folderCrc_ = CrcUpdate(folderCrc_, data, got);
    folderPos_ += got;
    data += got;
    size -= got;
  }
  return kSzOk;
}

SzResult CSevenZipExtractor::Skip(uint64_t bytes) {
  uint8_t buf[1 << 16];
  while (bytes > 0) {
    if (!KeepRunning(host_)) return kSzFail;
    size_t n = size_t(std::min<uint64_t>(bytes, sizeof buf));
    if (SzResult r = Pull(buf, n)) return r;
    bytes -= n;
  }
  return kSzOk;
}

SzResult CSevenZipExtractor::ExtractItem(uint32_t fileIndex, ByteSink& sink) {
  lastStreamed_ = false;
  if (fileIndex >= db_.Files.size()) return kSzFail;
  const SevenZipFileItem& item = db_.Files[fileIndex];
  const uint32_t folderIndex = db_.FileIndexToFolderIndexMap[fileIndex];
  if (!item.HasStream || folderIndex == SevenZipDatabase::kNoFolder) return kSzOk;
  const SevenZipFolder& folder = db_.Folders[folderIndex];
  const uint64_t offset = itemOffset_[fileIndex];
  const uint64_t folderSize = folder.GetUnpackSize();
  // Testing the offset first keeps the subtraction from wrapping below zero.
  if (offset > folderSize || item.Size > folderSize - offset) return kSzFail;

  if (cachedFolder_ != folderIndex || !stream_ || folderPos_ > offset) {
    Drop();
    if (SzResult r = decoder_.Open(db_, folderIndex, stream_)) return r;
    cachedFolder_ = folderIndex;
    folderCrc_ = 0xFFFFFFFF;
    ++decodeCount_;
  }
  SzResult r = Skip(offset - folderPos_);
  const bool toMemory = item.Size <= threshold_;
  lastStreamed_ = !toMemory;
  std::vector<uint8_t> whole;
  uint32_t crc = 0xFFFFFFFF;
  try {
    // A small item reaches the sink only after the checks below; a larger one is written as it
    // decodes, before its CRC is known.
    if (r == kSzOk && toMemory) {
      whole.resize(size_t(item.Size));
      r = Pull(whole.data(), whole.size());
      crc = CrcUpdate(crc, whole.data(), whole.size());
    } else if (r == kSzOk) {
      std::vector<uint8_t> buf(1 << 20);
      uint64_t left = item.Size;
      while (r == kSzOk && left > 0) {
        if (!KeepRunning(host_)) {
          r = kSzFail;
          break;
        }
        size_t n = size_t(std::min<uint64_t>(left, buf.size()));
        r = Pull(buf.data(), n);
        if (r) break;
        crc = CrcUpdate(crc, buf.data(), n);
        if (!sink.Write(buf.data(), n)) r = kSzFail;
        if (host_) host_->AddProgress(n);
        left -= n;
      }
    }
  } catch (const std::bad_alloc&) {
    r = kSzOutOfMemory;
  }
  // The folder CRC is complete only once the position reaches the folder's end, so items that stop
  // earlier skip this test. The inversion finishes a CRC begun at 0xFFFFFFFF.
  if (r == kSzOk && folderPos_ == folderSize && folder.UnpackCrcDefined && ~folderCrc_ != folder.UnpackCrc)
    r = kSzFail;
  if (r == kSzOk && item.CrcDefined && ~crc != item.Crc) r = kSzFail;
  if (r != kSzOk) {
    // The stream's position can no longer be relied on, so the next call opens the folder afresh.
    Drop();
    return r;
  }
  if (toMemory) {
    if (!whole.empty() && !sink.Write(whole.data(), whole.size())) return kSzFail;
    if (host_) host_->AddProgress(whole.size());
  }
  return kSzOk;
}

SzResult CSevenZipExtractor::ExtractItemToMemory(uint32_t fileIndex, std::vector<uint8_t>& out) {
  VectorSink sink;
  SzResult r = ExtractItem(fileIndex, sink);
  out.swap(sink.data);
  return r;
}

}  // namespace kestrel::sz
