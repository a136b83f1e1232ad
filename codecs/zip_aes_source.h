// WinZip AES member data as a source: keys by PBKDF2-HMAC-SHA-1 (1000 rounds) from the password
// and salt, AES in CTR mode with a little-endian counter from 1, and a 10-byte HMAC-SHA-1 over
// the encrypted bytes that follows them.
#pragma once
#include <cstdint>
#include <string_view>

#include "codecs/aes.h"
#include "codecs/sha.h"
#include "io/stream.h"

namespace kestrel::codecs {

class ZipAesSource : public io::ByteSource {
 public:
  static constexpr size_t kCheckSize = 2, kCodeSize = 10;
  // Strength 1, 2, 3: AES-128, -192, -256; 0 for any other value.
  static size_t SaltSize(int strength) { return strength >= 1 && strength <= 3 ? size_t(4 + 4 * strength) : 0; }

  // `inner` gives the encrypted data (`dataSize` bytes) and then the authentication code.
  ZipAesSource(io::ByteSource& inner, uint64_t dataSize, int strength, std::string_view password,
               const uint8_t* salt);
  ~ZipAesSource() override;
  ZipAesSource(const ZipAesSource&) = delete;
  ZipAesSource& operator=(const ZipAesSource&) = delete;

  // The stored two-byte check value against the one the password gives.
  bool PasswordMatches(const uint8_t check[2]) const;
  int64_t Read(void* buffer, size_t size) override;
  io::Status Failure() const override { return failure_; }
  // Authenticates whatever data is left unread, then compares the stored code: damaged when
  // they differ.
  io::Status Finish();

 private:
  int64_t ReadCipher(uint8_t* p, size_t size);

  io::ByteSource& inner_;
  uint64_t left_;
  AesCbcContext aes_;
  Sha1Context macInner_, macOuter_;
  uint8_t check_[2] = {};
  uint8_t counter_[16] = {}, stream_[16] = {};
  size_t used_ = 16;  // keystream bytes of stream_ already spent
  io::Status failure_;
};

}  // namespace kestrel::codecs
