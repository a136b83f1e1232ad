// SHA-256 (the 7zAES key) and SHA-1 (the random generator), FIPS 180-2 digests, fed in pieces.
#pragma once
#include <cstddef>
#include <cstdint>

namespace kestrel::codecs {

struct Sha256Context {
  uint32_t state[8];
  uint64_t count;   // bytes fed so far
  uint8_t buffer[64];

  Sha256Context() { Init(); }
  void Init();
  void Update(const void* data, size_t size);
  // Writes the 32-byte digest and starts a new message.
  void Final(uint8_t digest[32]);
  void Wipe();
};

struct Sha1Context {
  uint32_t state[5];
  uint64_t blocks;  // 64-byte blocks compressed so far
  uint32_t pos;     // bytes in the current block
  uint8_t buffer[64];

  Sha1Context() { Init(); }
  void Init();
  void Update(const void* data, size_t size);
  void Final(uint8_t digest[20]);
};

// Lets tests run the portable code on processors with SHA or AES instructions.
void SetHardwareCryptoAllowed(bool allowed);
bool HardwareCryptoAllowed();

// Overwrites memory in a way the compiler cannot drop (keys, passwords).
void SecureWipe(void* data, size_t size);

}  // namespace kestrel::codecs
