// Hands out the items of an open 7z archive: decodes each folder once for consecutive items,
// streams every item to a sink and checks its CRC and its folder's CRC.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sevenzip/engine/byte_stream.h"
#include "sevenzip/engine/engine_host.h"
#include "sevenzip/engine/folder_decoder.h"
#include "sevenzip/engine/sevenzip_db.h"

namespace kestrel::sz {

class CSevenZipExtractor {
 public:
  // Items up to this size are decoded into memory and reach the sink only when their CRC holds;
  // larger ones stream to the sink and the caller discards the output on failure.
  static constexpr uint64_t kDefaultFileModeThreshold = uint64_t(64) << 20;

  CSevenZipExtractor(IInStream& in, const SevenZipDatabase& db, IEngineHost* host = nullptr);
  void SetPassword(const std::string& utf8) { decoder_.SetPassword(utf8); }
  void SetFileModeThreshold(uint64_t bytes) { threshold_ = bytes; }

  // Writes the item's bytes to `sink`: 0, 1 (data, CRC or read failure, wrong password, stop),
  // kSzOutOfMemory or kSzNotSupported. A file without data writes nothing and gives 0.
  SzResult ExtractItem(uint32_t fileIndex, ByteSink& sink);
  SzResult ExtractItemToMemory(uint32_t fileIndex, std::vector<uint8_t>& out);

  // Folder decodes started so far (a solid folder read item after item counts once).
  uint64_t FolderDecodeCount() const { return decodeCount_; }
  bool LastItemStreamed() const { return lastStreamed_; }
  bool PasswordWasNeeded() const { return decoder_.PasswordWasNeeded(); }

 private:
  SzResult Skip(uint64_t bytes);
  SzResult Pull(uint8_t* data, size_t size);
  void Drop();

  IInStream& in_;
  const SevenZipDatabase& db_;
  IEngineHost* host_;
  CFolderDecoder decoder_;
  uint64_t threshold_ = kDefaultFileModeThreshold;
  std::vector<uint64_t> itemOffset_;  // offset of each file inside its folder
  uint32_t cachedFolder_ = SevenZipDatabase::kNoFolder;
  std::unique_ptr<ByteSource> stream_;
  uint64_t folderPos_ = 0;
  uint32_t folderCrc_ = 0;
  uint64_t decodeCount_ = 0;
  bool lastStreamed_ = false;
};

}  // namespace kestrel::sz
