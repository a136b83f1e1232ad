// Reads the database of a 7z archive: signature header, plain or encoded header, streams and
// file list. Every count and size is checked against the data before anything is allocated.
#pragma once
#include <cstdint>
#include <string>

#include "sevenzip/engine/byte_stream.h"
#include "sevenzip/engine/engine_host.h"
#include "sevenzip/engine/folder_decoder.h"
#include "sevenzip/engine/sevenzip_db.h"

namespace kestrel::sz {

struct SevenZipSignatureHeader {
  uint32_t StartHeaderCRC = 0;
  uint64_t NextHeaderOffset = 0;
  uint64_t NextHeaderSize = 0;
  uint32_t NextHeaderCRC = 0;
};

bool IsSevenZipSignature(const uint8_t* p);

class CSevenZipReader {
 public:
  static constexpr unsigned kMaxHeaderNesting = 4;
  static constexpr uint32_t kMaxCount = 1u << 26;  // counts at or above: not supported

  CSevenZipReader(IInStream& in, IEngineHost* host = nullptr) : in_(in), decoder_(in, host) {}

  // Password for an encrypted header (UTF-8); without it the host is asked when needed.
  void SetPassword(const std::string& utf8) { decoder_.SetPassword(utf8); }
  // 0, 1 (damaged or not 7z), kSzOutOfMemory or kSzNotSupported. On failure `db` is cleared.
  SzResult ReadDatabase(SevenZipDatabase& db);

  const SevenZipSignatureHeader& Signature() const { return sig_; }
  bool HeaderEncrypted() const { return decoder_.PasswordWasNeeded(); }
  bool PasswordMissing() const { return decoder_.PasswordMissing(); }

 private:
  SzResult ReadDatabaseInner(SevenZipDatabase& db);

  IInStream& in_;
  CFolderDecoder decoder_;
  SevenZipSignatureHeader sig_;
};

}  // namespace kestrel::sz
