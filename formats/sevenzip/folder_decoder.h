// Turns one folder of a 7z archive into a stream of its unpacked bytes: builds the chain of
// coders (Copy, LZMA, BCJ, BCJ2, BZip2, PPMd, 7zAES) from the folder's bind pairs and streams.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "formats/sevenzip/sevenzip_db.h"
#include "io/stream.h"

namespace kestrel::sevenzip {

class CFolderDecoder {
 public:
  explicit CFolderDecoder(const io::RandomAccessInput& in) : in_(in) {}
  ~CFolderDecoder();

  // The password for 7zAES folders (UTF-8); a 7zAES folder without one is "encrypted".
  void SetPassword(const std::string& utf8);
  bool PasswordWasNeeded() const { return passwordNeeded_; }

  // Ok for a layout the decoder builds, unsupported for unknown methods or layouts, damaged for
  // an inconsistent folder.
  static io::Status CheckSupportedFolder(const SevenZipFolder& folder);

  // A stream of exactly the folder's unpack size (a short or broken chain fails its reads).
  io::Status Open(const SevenZipDatabase& db, uint32_t folderIndex, std::unique_ptr<io::ByteSource>& out);
  // The whole folder in memory, refused above `limit` bytes; the folder CRC is checked.
  io::Status DecodeToBuffer(const SevenZipDatabase& db, uint32_t folderIndex, std::string& out, uint64_t limit,
                            const io::ProgressFn& progress = {});

  struct Graph;

 private:
  io::Status BuildOut(Graph& g, const SevenZipDatabase& db, uint32_t folderIndex, uint32_t outIndex, unsigned depth,
                      io::ByteSource*& out);
  io::Status MakeAesKey(const std::vector<uint8_t>& props, uint8_t key[32], uint8_t iv[16]);

  const io::RandomAccessInput& in_;
  std::string password_;
  bool havePassword_ = false;
  bool passwordNeeded_ = false;
  // The last derived key, reused for folders with the same salt and rounds.
  struct CachedKey {
    bool valid = false;
    uint32_t power = 0;
    std::vector<uint8_t> salt;
    uint8_t key[32];
  } cachedKey_;
};

}  // namespace kestrel::sevenzip
