// BLAKE2sp against python-rarfile's.
#include <gtest/gtest.h>

#include <sstream>

#include "codecs/blake2sp.h"
#include "tests/codecs/oracle_util.h"

namespace kestrel::codecs {
namespace {

TEST(Blake2spTest, DigestsEqualHashlibAcrossStripesAndLeaves) {
  test::TempDir dir;
  // Empty leaves, a stripe cut short, one stripe per leaf and a round past it, and a long message.
  const size_t lengths[] = {0, 1, 63, 64, 65, 511, 512, 513, 1000, 1 << 20};
  std::string script = "from rarfile import Blake2SP\n";
  for (size_t n : lengths) {
    std::string name = "m" + std::to_string(n);
    test::WriteFile(dir / name, test::RandomBytes(n, uint32_t(n) + 11));
    script += "print(Blake2SP(open('" + name + "', 'rb').read()).hexdigest())\n";
  }
  std::istringstream expected(test::RunPython(dir, script));
  Blake2sp hash;
  for (size_t n : lengths) {
    std::string data = test::RandomBytes(n, uint32_t(n) + 11);
    std::string want;
    expected >> want;
    for (int round = 0; round < 2; ++round) {  // a finished hash starts a new message
      // Odd pieces cross the stripes.
      for (size_t at = 0; at < n; at += 37) hash.Update(data.data() + at, std::min<size_t>(37, n - at));
      uint8_t digest[32];
      hash.Final(digest);
      EXPECT_EQ(test::Hex(digest, 32), want) << "length " << n;
    }
  }
}

}  // namespace
}  // namespace kestrel::codecs
