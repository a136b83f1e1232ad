// Turns one folder of a 7z archive into a stream of its unpacked bytes: builds the chain of
// coders (Copy, LZMA, BCJ, BCJ2, BZip2, PPMd, 7zAES) from the folder's bind pairs and streams.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sevenzip/engine/byte_stream.h"
#include "sevenzip/engine/engine_host.h"
#include "sevenzip/engine/sevenzip_db.h"

namespace kestrel::sz {

class CFolderDecoder {
 public:
  CFolderDecoder(IInStream& in, IEngineHost* host) : in_(in), host_(host) {}
  ~CFolderDecoder();

  // The password for 7zAES folders (UTF-8). Without one, the host is asked once when needed.
  void SetPassword(const std::string& utf8);
  bool PasswordWasNeeded() const { return passwordNeeded_; }
  bool PasswordMissing() const { return passwordMissing_; }

  // 0 for a layout the decoder builds, kSzNotSupported for unknown methods or layouts, 1 for an
  // inconsistent folder.
  static SzResult CheckSupportedFolder(const SevenZipFolder& folder);

  // A stream of exactly the folder's unpack size (a short or broken chain fails its reads).
  SzResult Open(const SevenZipDatabase& db, uint32_t folderIndex, std::unique_ptr<ByteSource>& out);
  // The whole folder in memory, refused above `limit` bytes; the folder CRC is checked.
  SzResult DecodeToBuffer(const SevenZipDatabase& db, uint32_t folderIndex, std::vector<uint8_t>& out,
                          uint64_t limit);

  struct Graph;

 private:
  SzResult BuildOut(Graph& g, const SevenZipDatabase& db, uint32_t folderIndex, uint32_t outIndex,
                    unsigned depth, ByteSource*& out);
  SzResult MakeAesKey(const std::vector<uint8_t>& props, uint8_t key[32], uint8_t iv[16]);

  IInStream& in_;
  IEngineHost* host_;
  std::string password_;
  bool havePassword_ = false;
  bool asked_ = false;
  bool passwordNeeded_ = false;
  bool passwordMissing_ = false;
  // The last derived key, reused for folders with the same salt and rounds.
  struct CachedKey {
    bool valid = false;
    uint32_t power = 0;
    std::vector<uint8_t> salt;
    uint8_t key[32];
  } cachedKey_;
};

}  // namespace kestrel::sz
