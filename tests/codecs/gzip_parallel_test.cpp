// gzip on every core: blocks deflated side by side must join into one member that gzip, python
// and our decoder read back unchanged, around the block edges and at every level, and the bytes
// must not depend on the number of workers.
#include <gtest/gtest.h>

#include <algorithm>

#include "codecs/gzip_decoder.h"
#include "codecs/gzip_parallel.h"
#include "tests/codecs/oracle_util.h"

using namespace kestrel;
using codecs::ParallelGzipWriter;

namespace {

std::string Pack(const std::string& data, int level, unsigned threads, size_t piece = 5000) {
  io::StringSink packed;
  ParallelGzipWriter writer(packed, level, threads);
  for (size_t at = 0; at < data.size(); at += piece)
    EXPECT_TRUE(writer.Write(data.data() + at, std::min(piece, data.size() - at)));
  EXPECT_TRUE(writer.Finish());
  EXPECT_TRUE(writer.Error().empty()) << writer.Error();
  return packed.bytes;
}

// Text that repeats across block edges (so the dictionary matters), then noise.
std::string Mixed(size_t size) {
  std::string s;
  for (int i = 0; s.size() < size / 2; ++i) s += "line " + std::to_string(i % 977) + " of the mixed data\n";
  s.resize(size / 2);
  return s + test::RandomBytes(size - s.size(), 7);
}

}  // namespace

TEST(ParallelGzip, ReadBackByEveryReaderWhateverTheWorkers) {
  constexpr size_t B = ParallelGzipWriter::kDefaultBlock;
  const std::vector<std::string> inputs = {
      std::string(), std::string(1, 'a'), Mixed(B - 1), Mixed(B), Mixed(B + 1), Mixed(2 * B + 1),
      test::RandomBytes(B + 7, 3), Mixed(5 << 19)};
  test::TempDir dir;
  int n = 0;
  for (size_t i = 0; i < inputs.size(); ++i) {
    const std::string& data = inputs[i];
    test::WriteFile(dir / ("c" + std::to_string(i) + ".bin"), data);
    for (int level : {0, 1, -1, 9}) {
      SCOPED_TRACE("input " + std::to_string(i) + " level " + std::to_string(level));
      const std::string one = Pack(data, level, 0);
      for (unsigned threads : {3u, 8u}) EXPECT_TRUE(Pack(data, level, threads, 70001) == one) << threads;
      codecs::CGzipZipDecoder decoder;
      io::MemorySource src(one);
      io::StringSink back;
      EXPECT_TRUE(decoder.Decode(src, back).ok());
      EXPECT_TRUE(back.bytes == data);
      test::WriteFile(dir / ("g" + std::to_string(n++) + "_" + std::to_string(i) + ".gz"), one);
    }
  }
  // gzip tests and unpacks every member; python's gzip reads each as one member.
  auto r = test::Run(
      "for f in g*.gz; do c=${f#*_}; gzip -t \"$f\" && gzip -dc \"$f\" | cmp -s - \"c${c%.gz}.bin\" || echo BAD \"$f\"; "
      "done",
      dir.path());
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(test::RunPython(dir, R"(
import glob, gzip, zlib
for f in sorted(glob.glob('g*.gz')):
    packed = open(f, 'rb').read()
    plain = open('c' + f.split('_')[1][:-3] + '.bin', 'rb').read()
    d = zlib.decompressobj(31)
    if d.decompress(packed) != plain or not d.eof or d.unused_data or gzip.decompress(packed) != plain:
        print('BAD', f)
)"),
            "");
}

// Joined blocks lose little to one stream: each sees the 32 KiB before it.
TEST(ParallelGzip, BlocksSeeTheBlockBefore) {
  // 20 KiB of noise repeated: every repeat but the first is found in the window, across edges too.
  const std::string noise = test::RandomBytes(20 << 10, 11);
  std::string data;
  while (data.size() < (1 << 20)) data += noise;
  EXPECT_LT(Pack(data, 6, 3).size(), noise.size() + data.size() / 50);
}

// A writer dropped midway (a stopped run) with blocks still being deflated ends cleanly; a sink
// that refuses bytes fails the writer for good.
TEST(ParallelGzip, StoppedAndRefused) {
  const std::string data = Mixed(2 << 20);
  {
    io::StringSink packed;
    ParallelGzipWriter writer(packed, 9, 4);
    ASSERT_TRUE(writer.Write(data.data(), data.size()));
  }
  class Refuse : public io::ByteSink {
   public:
    bool Write(const void*, size_t) override { return false; }
  } refuse;
  ParallelGzipWriter writer(refuse, 6, 2);
  bool ok = true;
  for (size_t at = 0; at < data.size() && ok; at += 65536) ok = writer.Write(data.data() + at, 65536);
  EXPECT_FALSE(ok && writer.Finish());
  EXPECT_FALSE(writer.Write("x", 1));
  EXPECT_FALSE(writer.Finish());
  EXPECT_TRUE(writer.Error().empty());
}
