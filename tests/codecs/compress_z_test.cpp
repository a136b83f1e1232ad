#include <gtest/gtest.h>

#include "codecs/bz2_stream.h"
#include "codecs/compress_z_decoder.h"
#include "tests/formats/reader_test_util.h"

using namespace kestrel;
using test::Quote;

// Both stream decoders of the tar family, fed cut and bit-flipped input: a result, never a
// crash or a hang; what they call success is the original.
TEST(StreamDecoders, CutAndFlippedInputFailsCleanly) {
  test::TempDir dir;
  std::string plain = test::MixedContent(60000, 17);
  test::WriteFile(dir / "plain", plain);
  ASSERT_EQ(test::Run("cd " + Quote(dir.path()) + " && compress -c plain > p.Z && bzip2 -c plain > p.bz2").exitCode, 0);
  std::string z = test::ReadFile(dir / "p.Z"), bz = test::ReadFile(dir / "p.bz2");
  uint32_t x = 7;
  for (int round = 0; round < 120; ++round) {
    x = x * 1103515245u + 12345u;
    std::string badZ = z.substr(0, 3 + (x >> 8) % (z.size() - 3));
    std::string badBz = bz;
    badBz[4 + (x >> 8) % (bz.size() - 4)] ^= static_cast<char>(1 + (x >> 24) % 255);
    if (round % 2) badZ = z, badZ[3 + (x >> 4) % (z.size() - 3)] ^= static_cast<char>(1 + (x >> 20) % 255);

    MemorySource zIn(badZ);
    StringSink zOut;
    CCompressZDecoder d;
    int r = d.Decode(zIn, zOut);
    EXPECT_TRUE(r == CCompressZDecoder::kOk || r == CCompressZDecoder::kDataError) << round;

    MemorySource bIn(badBz);
    StringSink bOut;
    if (DecodeBzip2(bIn, bOut) == Bz2Result::Ok) {
      EXPECT_TRUE(bOut.text == plain) << round;
    }
  }
  // A cut bzip2 stream is an error, not a short success.
  MemorySource cut(std::string_view(bz).substr(0, bz.size() / 2));
  StringSink out;
  EXPECT_EQ(DecodeBzip2(cut, out), Bz2Result::DataError);
}
