/*
 * Decrypts a WinZip AES member as it is read and authenticates it at the end. The constructor
 * derives the AES key, the MAC key and the check bytes from one PBKDF2 run. Read and Finish both
 * draw their bytes through ReadCipher, which feeds the MAC with ciphertext and stops before the
 * stored code. Finish comes last and can be called once, since it uses up the keyed MAC contexts.
 */
#include "codecs/zip_aes_source.h"

#include <cstring>

namespace kestrel::codecs {

ZipAesSource::ZipAesSource(io::ByteSource& inner, uint64_t dataSize, int strength, std::string_view password,
                           const uint8_t* salt)
    : inner_(inner), left_(dataSize) {
  const size_t keySize = SaltSize(strength) * 2;
  uint8_t keys[32 + 32 + 2];
  // The output is the AES key, the MAC key of equal size, then the check bytes: strength 3 gives
  // 32 + 32 + 2 = 66.
  Pbkdf2Sha1(password.data(), password.size(), salt, SaltSize(strength), 1000, keys, 2 * keySize + 2);
  if (keySize == 16)
    AesSetEncryptKey128(keys, aes_);
  else if (keySize == 24)
    AesSetEncryptKey192(keys, aes_);
  else
    AesSetEncryptKey(keys, aes_);
  HmacSha1Start(keys + keySize, keySize, macInner_, macOuter_);
  std::memcpy(check_, keys + 2 * keySize, 2);
  SecureWipe(keys, sizeof keys);
}

ZipAesSource::~ZipAesSource() {
  aes_.Wipe();
  SecureWipe(&macInner_, sizeof macInner_);
  SecureWipe(&macOuter_, sizeof macOuter_);
  SecureWipe(stream_, sizeof stream_);
}

bool ZipAesSource::PasswordMatches(const uint8_t check[2]) const { return std::memcmp(check, check_, 2) == 0; }

int64_t ZipAesSource::ReadCipher(uint8_t* p, size_t size) {
  if (size > left_) size = size_t(left_);
  if (size == 0) return 0;
  int64_t n = inner_.Read(p, size);
  if (n < 0) {
    failure_ = inner_.Failure();
    return -1;
  }
  // Data is still owed here, so an early end is an error.
  if (n == 0) {
    failure_ = io::Truncated("encrypted data ends early");
    return -1;
  }
  left_ -= uint64_t(n);
  macInner_.Update(p, size_t(n));
  return n;
}

int64_t ZipAesSource::Read(void* buffer, size_t size) {
  uint8_t* p = static_cast<uint8_t*>(buffer);
  int64_t n = ReadCipher(p, size);
  for (int64_t i = 0; i < n; ++i) {
    if (used_ == 16) {
      // The counter goes up before use, so the first block encrypts 1. The carry runs from the
      // lowest byte: FF 00 becomes 00 01.
      for (uint8_t& b : counter_)
        if (++b != 0) break;
      AesEncryptBlock(counter_, stream_, aes_.RoundKeys, aes_.RoundPairs);
      used_ = 0;
    }
    p[i] ^= stream_[used_++];
  }
  return n;
}

io::Status ZipAesSource::Finish() {
  uint8_t rest[4096];
  for (;;) {
    int64_t n = ReadCipher(rest, sizeof rest);
    if (n < 0) return failure_;
    if (n == 0) break;
  }
  uint8_t stored[kCodeSize], mac[20];
  int64_t got = io::ReadFull(inner_, stored, kCodeSize);
  if (got < 0) return inner_.Failure();
  if (got != int64_t(kCodeSize)) return io::Truncated("authentication code missing");
  HmacSha1Finish(macInner_, macOuter_, mac);
  if (std::memcmp(stored, mac, kCodeSize) != 0) return io::Damaged("authentication code mismatch");
  return io::Ok();
}

}  // namespace kestrel::codecs
