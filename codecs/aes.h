// AES-256, AES-192 and AES-128 (FIPS-197) with run-time tables, CBC over whole blocks, a CBC-decrypting source, and
// the 7zAES key object.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "io/stream.h"

namespace kestrel::codecs {

// CBC working record: the chaining block and the expanded key (word = 4 bytes, first byte lowest).
struct AesCbcContext {
  uint8_t Chain[16] = {};
  uint32_t RoundPairs = 7;
  uint32_t RoundKeys[60] = {};
  bool Decrypting = false;  // RoundKeys hold the equivalent-inverse schedule
  void Wipe();
};

// Builds the inverse S-box and the eight round tables once; later calls do nothing.
void BuildAesTables();

void AesSetEncryptKey(const uint8_t key[32], AesCbcContext& ctx);
void AesSetDecryptKey(const uint8_t key[32], AesCbcContext& ctx);
// AES-128 (RAR 3.x); the block and CBC functions work with either schedule.
void AesSetEncryptKey128(const uint8_t key[16], AesCbcContext& ctx);
void AesSetDecryptKey128(const uint8_t key[16], AesCbcContext& ctx);
// AES-192 (zip AES members of middle strength).
void AesSetEncryptKey192(const uint8_t key[24], AesCbcContext& ctx);
void AesEncryptBlock(const uint8_t in[16], uint8_t out[16], const uint32_t* roundKeys, uint32_t roundPairs);
void AesDecryptBlock(const uint8_t in[16], uint8_t out[16], const uint32_t* roundKeys, uint32_t roundPairs);

// CBC over the whole 16-byte blocks of `data`: 0 for size 0, 16 (nothing done) below 16, else the
// bytes processed. Encrypt: each block becomes its ciphertext and Chain follows it.
size_t AesCbcEncrypt(AesCbcContext& ctx, uint8_t* data, size_t size);
// The engine's single-block rule: Chain = Chain XOR Decrypt(block), the block is left unchanged.
size_t AesCbcDecrypt(AesCbcContext& ctx, uint8_t* data, size_t size);
// Ordinary in-place CBC decryption of whole blocks (Chain ends as the last ciphertext block).
void AesCbcDecryptInPlace(AesCbcContext& ctx, uint8_t* data, size_t size);

// The plain text of a CBC-encrypted source, decrypted as whole blocks arrive; the input must end
// on a block boundary.
class AesCbcDecoder : public io::ByteSource {
 public:
  AesCbcDecoder(io::ByteSource& in, const uint8_t key[32], const uint8_t iv[16]);
  ~AesCbcDecoder() override;
  int64_t Read(void* buffer, size_t size) override;
  io::Status Failure() const override { return failure_; }

 private:
  io::ByteSource& in_;
  AesCbcContext ctx_;
  uint8_t buf_[1 << 16];
  size_t pos_ = 0, ready_ = 0, end_ = 0;
  bool eof_ = false;
  io::Status failure_;
};

// The 7zAES key: SHA-256 over 2^NumCyclesPower rounds of salt, UTF-16LE password and a counter.
class CSevenZipAesKey {
 public:
  static constexpr uint32_t kMaxCyclesPower = 24;  // refuse archives asking for more work

  uint32_t NumCyclesPower = 18;
  uint32_t SaltSize = 0;
  uint8_t Salt[16] = {};
  uint8_t Key[32] = {};
  uint8_t Iv[16] = {};
  uint32_t IvSize = 0;

  CSevenZipAesKey() = default;
  ~CSevenZipAesKey();
  CSevenZipAesKey(const CSevenZipAesKey&) = delete;
  CSevenZipAesKey& operator=(const CSevenZipAesKey&) = delete;

  // Fills the first 8 IV bytes from the random generator (what our writer stores).
  void GenerateIv();
  void SetPassword(const uint8_t* bytes, size_t size);
  // The UTF-16LE bytes the key derivation hashes (the caller converts the typed text).
  void SetPasswordUtf16Le(std::string utf16le);
  void DeriveKey();
  void GetIv(uint8_t out[16]) const;
  // Coder properties: rounds power, optional salt and IV; unsupported for too many rounds.
  io::Status SetDecoderProperties(const uint8_t* props, size_t size);
  // The property bytes our writer stores: 0x52 0x07 and the 8 IV bytes.
  size_t WriteProperties(uint8_t out[10]) const;

 private:
  std::string password_;
};

}  // namespace kestrel::codecs
