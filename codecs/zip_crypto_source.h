// The traditional PKZIP cipher as a source: decrypts the bytes of another source.
#pragma once
#include <cstdint>
#include <string_view>

#include "io/stream.h"

namespace kestrel::codecs {

class ZipCryptoSource : public io::ByteSource {
 public:
  // Keys from the password (bytes as the archive's writer encoded them), then the 12-byte
  // encryption header that opens the member's data, decrypted; `inner` gives the data after it.
  ZipCryptoSource(io::ByteSource& inner, std::string_view password, const uint8_t (&header)[12]);
  // The last decrypted header byte: a right password makes it the writer's check byte (the high
  // byte of the CRC, or of the DOS time).
  uint8_t CheckByte() const { return check_; }
  int64_t Read(void* buffer, size_t size) override;
  io::Status Failure() const override { return inner_.Failure(); }

 private:
  void Update(uint8_t plain);
  uint8_t Decrypt(uint8_t cipher);

  io::ByteSource& inner_;
  uint32_t keys_[3] = {0x12345678, 0x23456789, 0x34567890};
  uint8_t check_ = 0;
};

}  // namespace kestrel::codecs
