// PPMd decoding checked against archives made by bsdtar and against the recorded fixture.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "codecs/ppmd_decoder.h"
#include "tests/codecs/ppmd_content.h"
#include "tests/codecs/single_coder_7z.h"
#include "tests/support/test_support.h"

namespace kestrel::codecs {
namespace {

using test::Quote;
using test::SingleCoderStream;

const std::vector<uint8_t> kOrder6Mem16M = {6, 0, 0, 0, 1};

struct PackedStream {
  SingleCoderStream info;
  std::string packed;
};

PackedStream ReadStream(const std::string& archive) {
  PackedStream s;
  std::string why;
  EXPECT_TRUE(test::FindSingleCoderStream(archive, s.info, why)) << archive << ": " << why;
  std::string bytes = test::ReadFile(archive);
  if (s.info.offset + s.info.packSize <= bytes.size()) s.packed = bytes.substr(s.info.offset, s.info.packSize);
  return s;
}

// Packs `content` with bsdtar's PPMd coder and returns the folder's packed stream.
PackedStream PackWithBsdtar(const test::TempDir& dir, const std::string& content) {
  test::WriteFile(dir / "data.bin", content);
  auto r = test::Run("bsdtar --format 7zip --options 7zip:compression=ppmd -cf " + Quote(dir / "p.7z") + " data.bin",
                     dir.path());
  EXPECT_EQ(r.exitCode, 0) << r.out;
  PackedStream s = ReadStream(dir / "p.7z");
  EXPECT_EQ(s.info.method, (std::vector<uint8_t>{3, 4, 1}));
  EXPECT_EQ(s.info.properties, kOrder6Mem16M);
  EXPECT_EQ(s.info.unpackSize, content.size());
  return s;
}

// Counts what the decoder asks of its source.
class CountingSource : public io::ByteSource {
 public:
  explicit CountingSource(const std::string& data) : m_inner(data) {}
  int64_t Read(void* data, size_t size) override {
    ++calls;
    return m_inner.Read(data, size);
  }
  int calls = 0;

 private:
  io::MemorySource m_inner;
};

// Properties, then the whole stream; `out` holds what came out, also on failure.
io::Status DecodeAll(const std::vector<uint8_t>& props, const std::string& packed, uint64_t unpackSize,
                     std::string& out) {
  CPpmdDecoder decoder;
  io::Status s = decoder.SetCoderProperties(props.data(), props.size());
  io::MemorySource source(packed);
  if (s.ok()) s = decoder.DecodeToBuffer(source, packed.size(), unpackSize);
  out = decoder.OutputBuffer();
  return s;
}

struct ContentCase {
  const char* name;
  std::string (*make)();
};

// Each kind of input leans on other parts of the model: deep contexts for text, binary contexts
// for runs, order -1 escapes for random bytes.
const ContentCase kContents[] = {
    {"text", [] { return test::TextLike(300000, 1); }},
    {"binary", [] { return test::BinaryLike(200000, 2); }},
    {"random", [] { return test::RandomBytes(150000, 3); }},
    {"runs", [] { return std::string(400000, 'a') + std::string(1000, 'b') + std::string(70000, '\0'); }},
    {"one byte", [] { return std::string("x"); }},
    {"all byte values", [] {
       std::string s;
       for (int round = 0; round < 40; ++round)
         for (int c = 0; c < 256; ++c) s += static_cast<char>((c * 37 + round) & 0xFF);
       return s;
     }},
};

TEST(PpmdDecoder, DecodesWhatBsdtarPacked) {
  for (const auto& c : kContents) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    std::string content = c.make();
    PackedStream s = PackWithBsdtar(dir, content);
    std::string out;
    io::Status r = DecodeAll(s.info.properties, s.packed, s.info.unpackSize, out);
    ASSERT_TRUE(r.ok()) << r.detail();
    EXPECT_TRUE(out == content);
  }
}

TEST(PpmdDecoder, DecodesRecordedFixture) {
  const std::string archive = test::SharedFixture("7z/ppmd.7z");
  PackedStream s = ReadStream(archive);
  ASSERT_EQ(s.info.properties, kOrder6Mem16M);
  ASSERT_EQ(s.info.unpackSize, 102400u);
  auto expected = test::Run("bsdtar -xOf " + Quote(archive));
  ASSERT_EQ(expected.exitCode, 0);
  ASSERT_EQ(expected.out.size(), 102400u);

  CPpmdDecoder decoder;
  ASSERT_TRUE(decoder.SetCoderProperties(s.info.properties.data(), s.info.properties.size()).ok());
  io::MemorySource source(s.packed);
  io::Status r = decoder.DecodeToBuffer(source, s.packed.size(), s.info.unpackSize);
  ASSERT_TRUE(r.ok()) << r.detail();
  EXPECT_EQ(decoder.Status(), 0);
  EXPECT_EQ(decoder.DecodedCount(), 102400u);
  EXPECT_TRUE(decoder.OutputBuffer() == expected.out);
  // A valid stream is used up exactly: the decoder never needs bytes past its end.
  EXPECT_EQ(decoder.PackedBytesRead(), s.packed.size());
}

// Varied input fills the 16 MiB model: its free blocks get merged, then it starts over, and must
// do both exactly as the encoder did. (bench/ppmd_decode.sh decodes 100 MiB of the same kind.)
TEST(PpmdDecoder, DecodesAcrossModelRestarts) {
  test::TempDir dir;
  std::string content = test::Mixed(5u << 19, 7);
  PackedStream s = PackWithBsdtar(dir, content);
  CPpmdDecoder decoder;
  ASSERT_TRUE(decoder.SetCoderProperties(s.info.properties.data(), s.info.properties.size()).ok());
  io::MemorySource source(s.packed);
  io::Status r = decoder.DecodeToBuffer(source, s.packed.size(), s.info.unpackSize);
  ASSERT_TRUE(r.ok()) << r.detail();
  EXPECT_GT(decoder.ModelRestarts(), 0u);
  EXPECT_GT(decoder.ModelGlueRuns(), 0u);
  EXPECT_TRUE(decoder.OutputBuffer() == content);
}

TEST(PpmdDecoder, ReadsOrderAndMemoryFromProperties) {
  test::TempDir dir;
  std::string content = test::TextLike(100000, 11);
  PackedStream s = PackWithBsdtar(dir, content);
  const std::vector<uint8_t> otherSettings[] = {{5, 0, 0, 0, 1}, {8, 0, 0, 0, 1}, {6, 0, 0, 2, 0}};
  for (const auto& props : otherSettings) {
    std::string out;
    io::Status result = DecodeAll(props, s.packed, content.size(), out);
    EXPECT_FALSE(result.ok() && out == content) << int(props[0]);
  }

  const std::vector<uint8_t> unsupported[] = {
      {1, 0, 0, 0, 1}, {65, 0, 0, 0, 1}, {6, 0xFF, 0x07, 0, 0}, {6, 1, 0, 0, 0x10}, {6, 0, 0, 0}, {6, 0, 0, 0, 1, 0}};
  for (const auto& props : unsupported) {
    std::string out;
    io::Status result = DecodeAll(props, s.packed, content.size(), out);
    EXPECT_EQ(result.code(), io::StatusCode::kUnsupported) << props.size();
    EXPECT_FALSE(result.detail().empty());
  }
}

// No oracle writes other settings, but every order and memory size must stay sound: random
// packed bytes drive the model through arbitrary symbols, and tiny memory makes it merge blocks
// and start over again and again.
TEST(PpmdDecoder, ForeignSettingsNeverBreakTheModel) {
  struct Setting {
    unsigned order;
    uint32_t memory;
  };
  for (Setting setting : {Setting{2, 2048}, Setting{3, 3000}, Setting{64, 2048}, Setting{64, 40000},
                          Setting{16, 1u << 16}, Setting{32, 12345}, Setting{6, 1u << 20}}) {
    SCOPED_TRACE(std::to_string(setting.order) + "/" + std::to_string(setting.memory));
    const uint8_t props[5] = {static_cast<uint8_t>(setting.order), static_cast<uint8_t>(setting.memory),
                              static_cast<uint8_t>(setting.memory >> 8), static_cast<uint8_t>(setting.memory >> 16),
                              static_cast<uint8_t>(setting.memory >> 24)};
    uint64_t decoded = 0, restarts = 0;
    for (uint32_t seed = 0; seed < 25; ++seed) {
      std::string packed = test::RandomBytes(30000, seed);
      packed[0] = 0;
      CPpmdDecoder decoder;
      ASSERT_TRUE(decoder.SetCoderProperties(props, sizeof props).ok());
      io::MemorySource source(packed);
      io::Status result = decoder.DecodeToBuffer(source, packed.size(), 100000);
      ASSERT_TRUE(result.ok() || result.IsDataFault()) << result.detail();
      ASSERT_EQ(decoder.OutputBuffer().size(), decoder.DecodedCount());
      decoded += decoder.DecodedCount();
      restarts += decoder.ModelRestarts();
    }
    EXPECT_GT(decoded, 0u);
    if (setting.memory <= 3000) {
      EXPECT_GT(restarts, 25u);
    }
  }
}

TEST(PpmdDecoder, EmptyOutputNeedsNoInput) {
  CPpmdDecoder decoder;
  CountingSource source("");
  EXPECT_TRUE(decoder.DecodeToBuffer(source, 0, 0).ok());
  EXPECT_TRUE(decoder.OutputBuffer().empty());
  EXPECT_EQ(source.calls, 0);
}

TEST(PpmdDecoder, TruncatedStreamFailsAndReadsNoMore) {
  test::TempDir dir;
  std::string content = test::TextLike(60000, 5);
  PackedStream s = PackWithBsdtar(dir, content);
  const size_t size = s.packed.size();
  // Cutting 4 bytes or more always takes away input that some symbol's decision rests on.
  for (size_t cut : {size_t{0}, size_t{3}, size_t{5}, size_t{6}, size / 2, size - 4}) {
    SCOPED_TRACE(cut);
    CPpmdDecoder decoder;
    std::string part = s.packed.substr(0, cut);
    CountingSource source(part);
    // The caller believes the whole stream is there: only the source's end shows the cut.
    io::Status r = decoder.DecodeToBuffer(source, size, content.size());
    EXPECT_TRUE(r.IsDataFault());
    EXPECT_EQ(decoder.Status(), -1);
    EXPECT_LT(decoder.DecodedCount(), content.size());
    EXPECT_FALSE(r.detail().empty());
    // What did come out is right.
    EXPECT_TRUE(content.compare(0, decoder.OutputBuffer().size(), decoder.OutputBuffer()) == 0);
    int calls = source.calls;
    EXPECT_TRUE(decoder.DecodeToBuffer(source, size, content.size()).IsDataFault());
    EXPECT_EQ(source.calls, calls);
  }
}

TEST(PpmdDecoder, DamagedStreamFailsCleanly) {
  test::TempDir dir;
  std::string content = test::TextLike(6000, 9) + test::RandomBytes(2000, 9);
  PackedStream s = PackWithBsdtar(dir, content);
  std::mt19937 rng(99);
  int failures = 0;
  for (int round = 0; round < 150; ++round) {
    std::string damaged = s.packed;
    for (int flips = 1 + round % 4; flips > 0; --flips) damaged[rng() % damaged.size()] ^= static_cast<char>(1 + rng() % 255);
    std::string out;
    io::Status result = DecodeAll(kOrder6Mem16M, damaged, content.size(), out);
    ASSERT_TRUE(result.ok() || result.IsDataFault()) << result.detail();
    if (result.ok()) {
      EXPECT_EQ(out.size(), content.size());
    } else {
      ++failures;
      EXPECT_LT(out.size(), content.size());
    }
  }
  EXPECT_GT(failures, 0);

  // Packed data that claims far more output than it can hold stops at its end.
  std::string out;
  EXPECT_TRUE(DecodeAll(kOrder6Mem16M, s.packed, uint64_t{1} << 40, out).IsDataFault());
  EXPECT_TRUE(out.size() >= content.size() && out.size() < (64u << 20));
  // No encoder starts a stream with anything but 0.
  std::string foreign = s.packed;
  foreign[0] = 1;
  EXPECT_TRUE(DecodeAll(kOrder6Mem16M, foreign, content.size(), out).IsDataFault());
}

class FailingSink : public io::ByteSink {
 public:
  bool Write(const void*, size_t) override { return false; }
};

// Pulled piece by piece, the decoder goes no further than its reader asks.
TEST(PpmdDecoder, StopsWhenTheCallerSays) {
  test::TempDir dir;
  std::string content = test::TextLike(400000, 13);
  PackedStream s = PackWithBsdtar(dir, content);
  CPpmdDecoder decoder;
  io::MemorySource source(s.packed);
  ASSERT_TRUE(decoder.Start(source, s.packed.size(), content.size()).ok());
  uint64_t seen = 0;
  io::CountingSink sink;
  EXPECT_EQ(io::Copy(decoder, sink, [&](uint64_t n) { return (seen += n) < 100000; }).code(),
            io::StatusCode::kStopped);
  EXPECT_GE(seen, 100000u);
  EXPECT_LT(decoder.DecodedCount(), content.size());
}

TEST(PpmdDecoder, RefusedOutputStopsDecoding) {
  test::TempDir dir;
  std::string content = test::TextLike(400000, 13);
  PackedStream s = PackWithBsdtar(dir, content);
  CPpmdDecoder decoder;
  FailingSink sink;
  io::MemorySource source(s.packed);
  ASSERT_TRUE(decoder.Start(source, s.packed.size(), content.size()).ok());
  EXPECT_EQ(io::Copy(decoder, sink).code(), io::StatusCode::kWriteFailed);
  EXPECT_LT(decoder.DecodedCount(), content.size());
}

}  // namespace
}  // namespace kestrel::codecs
