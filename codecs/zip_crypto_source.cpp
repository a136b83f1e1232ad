/*
 * Decrypts the traditional PKZIP stream cipher byte by byte while reading from another source.
 * Three running keys are stirred by the password, then by the decrypted header, then by each
 * decrypted data byte, so bytes must pass through in order and none can be skipped.
 */
#include "codecs/zip_crypto_source.h"

#include <array>

#include "io/crc32.h"

namespace kestrel::codecs {
namespace {

// One step of the CRC-32 register without its usual inversions, by byte, taken from the one CRC-32.
const std::array<uint32_t, 256>& StepTable() {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (unsigned b = 0; b < 256; ++b) {
      uint8_t byte = uint8_t(b);
      // Starting from all ones cancels the inversion on entry, and the outer complement cancels
      // the one on exit.
      t[b] = ~io::Crc32Update(0xFFFFFFFFu, &byte, 1);
    }
    return t;
  }();
  return table;
}

uint32_t CrcStep(uint32_t crc, uint8_t b) { return (crc >> 8) ^ StepTable()[(crc ^ b) & 0xFF]; }

}  // namespace

ZipCryptoSource::ZipCryptoSource(io::ByteSource& inner, std::string_view password, const uint8_t (&header)[12])
    : inner_(inner) {
  for (char c : password) Update(uint8_t(c));
  for (uint8_t b : header) check_ = Decrypt(b);
}

void ZipCryptoSource::Update(uint8_t plain) {
  keys_[0] = CrcStep(keys_[0], plain);
  // Each key feeds the next, so the three updates must keep this order.
  keys_[1] = (keys_[1] + (keys_[0] & 0xFF)) * 134775813u + 1;
  keys_[2] = CrcStep(keys_[2], uint8_t(keys_[1] >> 24));
}

uint8_t ZipCryptoSource::Decrypt(uint8_t cipher) {
  // t stays within 16 bits, so the product fits in 32.
  uint32_t t = (keys_[2] | 2) & 0xFFFF;
  uint8_t plain = uint8_t(cipher ^ uint8_t((t * (t ^ 1)) >> 8));
  Update(plain);
  return plain;
}

int64_t ZipCryptoSource::Read(void* buffer, size_t size) {
  int64_t n = inner_.Read(buffer, size);
  auto* p = static_cast<uint8_t*>(buffer);
  for (int64_t i = 0; i < n; ++i) p[i] = Decrypt(p[i]);
  return n;
}

}  // namespace kestrel::codecs
