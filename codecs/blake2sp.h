// BLAKE2sp (RFC 7693's BLAKE2s run as eight leaves and a root), the 32-byte file hash RAR 5
// records in place of, or beside, a CRC-32. Fed in pieces.
#pragma once
#include <cstddef>
#include <cstdint>

namespace kestrel::codecs {

// One BLAKE2s node of the tree: 32-byte digests, no key.
struct Blake2sNode {
  uint32_t h[8];
  uint32_t t[2];     // bytes compressed so far
  uint8_t buffer[64];
  size_t filled = 0;  // bytes in `buffer`, held back until more come (the last block is marked)
  bool lastNode = false;

  void Init(uint64_t nodeOffset, uint8_t nodeDepth, bool last);
  void Update(const uint8_t* data, size_t size);
  void Final(uint8_t digest[32]);
};

class Blake2sp {
 public:
  Blake2sp() { Init(); }
  void Init();
  void Update(const void* data, size_t size);
  void Final(uint8_t digest[32]);

 private:
  static constexpr int kLeaves = 8;
  Blake2sNode leaves_[kLeaves];
  uint64_t fed_ = 0;  // bytes fed: which leaf the next 64-byte stripe goes to
};

}  // namespace kestrel::codecs
