// SHA-256 (the 7zAES key) and SHA-1 (the random generator, RAR 3.x keys), FIPS 180-2 digests, fed
// in pieces; HMAC and PBKDF2 over both (RAR 5 keys, zip AES keys).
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
  // RAR 3.x's key derivation: whole blocks hashed straight from `data` are left holding the
  // last 16 words of their message schedule (little-endian), which later rounds then hash.
  void UpdateRar29(uint8_t* data, size_t size);
  void Final(uint8_t digest[20]);
};

// HMAC-SHA-256 (RFC 2104).
void HmacSha256(const void* key, size_t keySize, const void* data, size_t size, uint8_t mac[32]);
// The two hashes with the key's padded blocks absorbed, for computing many MACs under one key.
void HmacSha256Start(const void* key, size_t keySize, Sha256Context& inner, Sha256Context& outer);

// PBKDF2 with HMAC-SHA-256 (RFC 8018), its first 32-byte block, computed in steps: the block can
// be read after any number of iterations (RAR 5 reads it after n, n + 16 and n + 32).
class Pbkdf2Sha256 {
 public:
  // Runs the first iteration.
  Pbkdf2Sha256(const void* password, size_t size, const void* salt, size_t saltSize);
  ~Pbkdf2Sha256();
  Pbkdf2Sha256(const Pbkdf2Sha256&) = delete;
  Pbkdf2Sha256& operator=(const Pbkdf2Sha256&) = delete;
  void Iterate(uint32_t count);
  const uint8_t* Block() const { return t_; }

 private:
  Sha256Context inner_, outer_;
  uint8_t u_[32], t_[32];
};

// HMAC-SHA-1 the same way (zip AES members): start both hashes, feed `inner`, then finish.
void HmacSha1Start(const void* key, size_t keySize, Sha1Context& inner, Sha1Context& outer);
void HmacSha1Finish(Sha1Context& inner, Sha1Context& outer, uint8_t mac[20]);
// PBKDF2 with HMAC-SHA-1 (RFC 8018), `outSize` bytes of key material.
void Pbkdf2Sha1(const void* password, size_t size, const void* salt, size_t saltSize, uint32_t iterations,
                uint8_t* out, size_t outSize);

// Lets tests run the portable code on processors with SHA or AES instructions.
void SetHardwareCryptoAllowed(bool allowed);
bool HardwareCryptoAllowed();

// Overwrites memory in a way the compiler cannot drop (keys, passwords).
void SecureWipe(void* data, size_t size);

}  // namespace kestrel::codecs
