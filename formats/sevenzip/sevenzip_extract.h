// Hands out the items of an open 7z archive: decodes each folder once for consecutive items,
// streams every item to a sink and checks its CRC and its folder's CRC.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "formats/sevenzip/folder_decoder.h"
#include "formats/sevenzip/sevenzip_db.h"
#include "io/crc32.h"
#include "io/stream.h"

namespace kestrel::sevenzip {

class CSevenZipExtractor {
 public:
  // Items stream to the sink as the folder decodes, and the caller discards the output when the
  // result is not ok (a CRC error shows only at the item's end).
  CSevenZipExtractor(const io::RandomAccessInput& in, const SevenZipDatabase& db);
  void SetPassword(const std::string& utf8);

  // Writes the item's bytes to `sink`; `progress` is told them as they go out and may stop the
  // decoding. Ok, stopped, write failed, or the folder's failure (damaged, truncated, unsupported,
  // encrypted). A file without data writes nothing. A folder that broke fails its later items at
  // once: a solid block that broke at one item cannot give the rest.
  io::Status ExtractItem(uint32_t fileIndex, io::ByteSink& sink, const io::ProgressFn& progress = {});

  // Ok, or why the item's folder broke earlier.
  io::Status FolderStatus(uint32_t fileIndex) const;

  // Folder decodes started so far (a solid folder read item after item counts once).
  uint64_t FolderDecodeCount() const { return decodeCount_; }
  bool PasswordWasNeeded() const { return decoder_.PasswordWasNeeded(); }

 private:
  io::Status Pull(uint8_t* data, size_t size);
  void Drop();

  const SevenZipDatabase& db_;
  CFolderDecoder decoder_;
  std::vector<uint64_t> itemOffset_;  // offset of each file inside its folder
  std::vector<io::Status> broken_;    // per folder: why it cannot be decoded
  uint32_t cachedFolder_ = SevenZipDatabase::kNoFolder;
  std::unique_ptr<io::ByteSource> stream_;
  uint64_t folderPos_ = 0;
  io::Crc32 folderCrc_;
  std::vector<uint8_t> piece_;
  uint64_t decodeCount_ = 0;
};

}  // namespace kestrel::sevenzip
