// The traditional cipher against Info-ZIP's: a stored member `zip -P` wrote, decrypted through
// the source.
#include <gtest/gtest.h>

#include <cstring>

#include "codecs/zip_crypto_source.h"
#include "io/crc32.h"
#include "io/endian.h"
#include "tests/support/test_support.h"

namespace kestrel {
namespace {

struct Encrypted {
  uint8_t header[12];
  std::string data;
  uint32_t crc;
  uint8_t check;  // what the last header byte decrypts to
};

// The one stored member of a zip: its encryption header, its data, its CRC and check byte.
Encrypted StoredMember(const std::string& zip) {
  Encrypted e{};
  const char* p = zip.data();
  EXPECT_EQ(io::GetLe32(p), 0x04034B50u);
  e.crc = io::GetLe32(p + 14);
  // With a data descriptor the writer checks the high byte of the DOS time instead.
  e.check = (io::GetLe16(p + 6) & 8) ? uint8_t(io::GetLe16(p + 10) >> 8) : uint8_t(e.crc >> 24);
  uint32_t packed = io::GetLe32(p + 18);
  size_t at = 30 + io::GetLe16(p + 26) + io::GetLe16(p + 28);
  std::memcpy(e.header, p + at, 12);
  e.data = zip.substr(at + 12, packed - 12);
  return e;
}

TEST(ZipCrypto, DecryptsWhatZipEncrypted) {
  if (!test::HaveTool("zip")) GTEST_SKIP() << "zip missing";
  test::TempDir dir;
  std::string text;
  for (int i = 0; i < 500; ++i) text += "secret line " + std::to_string(i) + "\n";
  test::WriteFile(dir / "plain.txt", text);
  ASSERT_EQ(test::Run("zip -q -0 -P 's3cret pw' e.zip plain.txt", dir.path()).exitCode, 0);
  Encrypted e = StoredMember(test::ReadFile(dir / "e.zip"));
  ASSERT_EQ(e.crc, io::Crc32Of(text.data(), text.size()));

  io::MemorySource inner(e.data);
  codecs::ZipCryptoSource right(inner, "s3cret pw", e.header);
  EXPECT_EQ(right.CheckByte(), e.check);
  std::string out(text.size() + 10, '\0');
  EXPECT_EQ(io::ReadFull(right, out.data(), out.size()), int64_t(text.size()));
  out.resize(text.size());
  EXPECT_EQ(out, text);

  io::MemorySource again(e.data);
  codecs::ZipCryptoSource wrong(again, "s3cret pW", e.header);
  EXPECT_NE(wrong.CheckByte(), e.check);
}

}  // namespace
}  // namespace kestrel
