/*
 * Packs a small file with the system's compress tool, then changes the flag byte or cuts the data
 * after the header, and checks the status the decoder returns.
 */
#include "codecs/compress_z_decoder.h"

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

using namespace kestrel;
using codecs::CCompressZDecoder;

// Only block mode with widths 9 to 16 is read; a header alone decodes to nothing.
TEST(CompressZ, RefusesOtherFlagBytes) {
  test::TempDir dir;
  test::WriteFile(dir / "plain", std::string(5000, 'r'));
  ASSERT_EQ(test::Run("compress -c plain > p.Z", dir.path()).exitCode, 0);
  std::string z = test::ReadFile(dir / "p.Z");
  // 0x10 lacks the block-mode bit 0x80; 0x91 asks for width 17 and 0x88 for width 8, one past each
  // end of the range.
  for (unsigned char flags : {0x10, 0x91, 0x88}) {
    std::string bad = z;
    bad[2] = char(flags);
    io::MemorySource src(bad);
    io::StringSink sink;
    EXPECT_EQ(CCompressZDecoder().Decode(src, sink).code(), io::StatusCode::kUnsupported) << int(flags);
  }
  io::MemorySource header(std::string_view(z).substr(0, 3));
  io::StringSink sink;
  EXPECT_TRUE(CCompressZDecoder().Decode(header, sink).ok());
  EXPECT_TRUE(sink.bytes.empty());
}
