// Reads the database of a 7z archive: signature header, plain or encoded header, streams and
// file list. Every count and size is checked against the data before anything is allocated.
#pragma once
#include <cstdint>
#include <string>

#include "formats/sevenzip/folder_decoder.h"
#include "formats/sevenzip/sevenzip_db.h"
#include "io/stream.h"

namespace kestrel::sevenzip {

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

  explicit CSevenZipReader(const io::RandomAccessInput& in) : in_(in), decoder_(in) {}

  // Password for an encrypted header (UTF-8).
  void SetPassword(const std::string& utf8);
  // Ok; damaged or truncated (also for what is not 7z); unsupported (limits, methods, memory);
  // encrypted (the header needs a password) or wrong password. On failure `db` is cleared.
  // `progress` sees the bytes of an encoded header as they are decoded and may stop it.
  io::Status ReadDatabase(SevenZipDatabase& db, const io::ProgressFn& progress = {});

  const SevenZipSignatureHeader& Signature() const { return sig_; }
  bool HeaderEncrypted() const { return decoder_.PasswordWasNeeded(); }

 private:
  io::Status ReadDatabaseInner(SevenZipDatabase& db, const io::ProgressFn& progress);

  const io::RandomAccessInput& in_;
  CFolderDecoder decoder_;
  SevenZipSignatureHeader sig_;
  bool havePassword_ = false;
};

}  // namespace kestrel::sevenzip
