// The LZH block decoder against streams written token by token, and the shared Huffman table.
#include "codecs/lzh_decoder.h"

#include <gtest/gtest.h>

#include "codecs/huffman_table.h"
#include "tests/codecs/lzh_stream_writer.h"
#include "tests/support/damage.h"
#include "tests/support/test_support.h"

namespace kestrel::codecs {
namespace {

using test::Lit;
using test::LzToken;
using test::Match;

std::vector<LzToken> Literals(const std::string& bytes) {
  std::vector<LzToken> t;
  for (unsigned char c : bytes) t.push_back(Lit(c));
  return t;
}

struct Decoded {
  io::Status status;
  uint64_t produced = 0, written = 0;
};

Decoded DecodeString(const std::string& stream, const LzhStreamFormat& fmt, uint64_t outSize, std::string& out) {
  io::MemorySource src(stream);
  io::StringSink sink;
  CLzhDecoder decoder(fmt);
  Decoded r;
  r.status = decoder.Decode(src, stream.size(), sink, outSize);
  r.produced = decoder.Produced();
  r.written = decoder.Written();
  out = std::move(sink.bytes);
  return r;
}

struct StreamCase {
  const char* name;
  std::vector<std::vector<LzToken>> blocks;
  char method;
  int64_t outSizeDelta;  // outSize = expansion size + delta
};

std::vector<StreamCase> Cases() {
  std::vector<StreamCase> v;
  const std::string noise = test::RandomBytes(131072 + 300, 7);
  auto lits = [&](size_t n) { return Literals(noise.substr(0, n)); };

  // A distance of 65,535 whose source starts before a window boundary and ends after it:
  // right after the first 100,240-byte window, and right after the 128 KiB ring wraps.
  for (size_t before : {size_t{100240 + 100}, size_t{131072 + 10}}) {
    auto b = lits(before);
    b.push_back(Match(257, 65535));
    b.push_back(Match(3, 65535));
    v.push_back({"far match across a window boundary", {b}, '7', 0});
  }
  {
    auto b = Literals("aX");
    b.push_back(Match(257, 0));
    v.push_back({"distance 0 length 257 repeats the last byte", {b}, '5', 0});
  }
  {
    auto b = Literals("abcdefgh");
    b.push_back(Match(200, 7));
    v.push_back({"match past the output size stops at it", {b}, '5', -150});
  }
  v.push_back({"single-value char and position tables", {Literals(std::string(1000, 'A'))}, '5', 0});
  {
    // Single-value position table with matches: every distance is the same symbol.
    auto b = Literals("xyz");
    for (int i = 0; i < 50; ++i) b.push_back(Match(3 + i, 2));
    v.push_back({"single-value position table with matches", {b}, '6', 0});
  }
  {
    // Several blocks: tables change at each block header.
    auto b1 = Literals("first block ");
    b1.push_back(Match(30, 5));
    auto b2 = Literals("second");
    b2.push_back(Match(100, 40));
    v.push_back({"several blocks", {b1, b2, Literals("Z")}, '6', 0});
  }
  {
    // Exactly one 100,240-byte window.
    auto b = lits(1000);
    for (int i = 0; i < 390; ++i) b.push_back(Match(254, 999));
    b.push_back(Match(100240 - 1000 - 390 * 254, 999));
    v.push_back({"member of exactly 100,240 bytes", {b}, '5', 0});
  }
  return v;
}

TEST(LzhDecoder, DecodesWrittenStreams) {
  for (const auto& c : Cases()) {
    SCOPED_TRACE(c.name);
    test::BlockOptions o;
    o.positionCountBits = LzhFormatForMethod(c.method).positionCountBits;
    o.positionSymbols = o.positionCountBits == 5 ? 17 : 14;
    std::vector<LzToken> flat;
    for (const auto& b : c.blocks) flat.insert(flat.end(), b.begin(), b.end());
    std::string expected = test::Expand(flat);
    uint64_t outSize = static_cast<uint64_t>(static_cast<int64_t>(expected.size()) + c.outSizeDelta);
    expected.resize(outSize);
    std::string out;
    Decoded r = DecodeString(test::EncodeBlocks(c.blocks, o), LzhFormatForMethod(c.method), outSize, out);
    EXPECT_TRUE(r.status.ok()) << r.status.detail();
    EXPECT_EQ(r.produced, outSize);
    EXPECT_TRUE(out == expected) << "output differs, size " << out.size();
  }
}

TEST(LzhDecoder, PositionCountWidthFollowsTheMethod) {
  auto b = Literals("0123456789abcdef");
  b.push_back(Match(20, 15));
  b.push_back(Match(10, 3));
  test::BlockOptions wide;
  wide.positionCountBits = 5;
  wide.positionSymbols = 17;
  std::string stream = test::EncodeBlocks({b}, wide), out;
  const std::string expected = test::Expand(b);
  for (char m : {'6', '7'}) {
    EXPECT_TRUE(DecodeString(stream, LzhFormatForMethod(m), expected.size(), out).status.ok());
    EXPECT_EQ(out, expected);
  }
  for (char m : {'4', '5'}) {
    DecodeString(stream, LzhFormatForMethod(m), expected.size(), out);
    EXPECT_NE(out, expected) << m;
  }
}

TEST(LzhDecoder, MatchesBeforeTheFirstByteReadSpaces) {
  // LZH decoders take the window as filled with spaces before the first byte; other writers'
  // members may rely on it. ARJ and zoo refuse any such distance.
  struct Case {
    std::vector<LzToken> tokens;
    std::string expected;
  } cases[] = {
      {{Lit('a'), Match(10, 1), Lit('b')}, "a a a a a ab"},
      {{Match(5, 8000), Lit('x'), Match(4, 3)}, "     x   x"},
      {{Lit('q'), Match(3, 40), Lit('q')}, "q   q"},
  };
  test::BlockOptions o;
  for (const Case& c : cases) {
    std::string out, stream = test::EncodeBlocks({c.tokens}, o);
    auto r = DecodeString(stream, LzhFormatForMethod('5'), c.expected.size(), out);
    EXPECT_TRUE(r.status.ok()) << r.status.detail();
    EXPECT_EQ(out, c.expected);
    EXPECT_EQ(DecodeString(stream, ZooLh5StreamFormat(), c.expected.size(), out).status.code(),
              io::StatusCode::kDamaged);
  }
}

TEST(LzhDecoder, DamagedStreamsEndWithoutOverrun) {
  auto b = Literals(test::RandomBytes(3000, 3));
  for (int i = 0; i < 40; ++i) b.push_back(Match(3 + i * 5, 100 + i * 50));
  test::BlockOptions o;
  const std::string stream = test::EncodeBlocks({b, Literals("tail of the data")}, o);
  const uint64_t outSize = test::Expand(b).size() + 16;
  for (const test::DamagedCopy& copy : test::DamagedCopies(stream)) {
    SCOPED_TRACE(copy.label);
    std::string out;
    Decoded r = DecodeString(copy.bytes, LzhFormatForMethod('5'), outSize, out);
    EXPECT_LE(out.size(), outSize);
    EXPECT_EQ(r.written, out.size());
    if (r.status.ok()) {
      EXPECT_EQ(r.produced, outSize);
    }
  }
}

TEST(LzhDecoder, FillBytesAloneFail) {
  // Nothing but fill bytes: a clear failure, not a long run of garbage.
  std::string out;
  auto r = DecodeString("", LzhFormatForMethod('7'), 1u << 30, out);
  EXPECT_TRUE(r.status.IsDataFault()) << io::CodeName(r.status.code());
  EXPECT_LT(out.size(), 1u << 20);
}

TEST(LzhDecoder, ReportsTheSourcesFailure) {
  class FailingSource : public io::ByteSource {
   public:
    int64_t Read(void*, size_t) override { return -1; }
    io::Status Failure() const override { return io::Damaged("disk error"); }
  } source;
  io::StringSink sink;
  CLzhDecoder decoder(LzhFormatForMethod('5'));
  io::Status status = decoder.Decode(source, 1000, sink, 5000);
  EXPECT_EQ(status.code(), io::StatusCode::kDamaged);
  EXPECT_EQ(status.detail(), "disk error");
}

TEST(LzhDecoder, StopsWhenTheCallbackSaysSo) {
  // A stream that makes 4 MiB from a few bytes: the stop must come from the output side too.
  std::vector<LzToken> b{Lit('q')};
  for (int i = 0; i < 20000; ++i) b.push_back(Match(257, 0));
  test::BlockOptions o;
  std::string stream = test::EncodeBlocks({b}, o);
  io::MemorySource src(stream);
  io::CountingSink sink;
  CLzhDecoder decoder(LzhFormatForMethod('5'));
  int calls = 0;
  io::Status status = decoder.Decode(src, stream.size(), sink, test::Expand(b).size(), [&](uint64_t) { return ++calls < 3; });
  EXPECT_EQ(status.code(), io::StatusCode::kStopped);
  EXPECT_LT(decoder.Produced(), test::Expand(b).size());
}

TEST(LzhDecoder, Crc16IsTheReflectedA001Code) {
  // The check value of LZH and zoo members; the written-stream tests never see it.
  EXPECT_EQ(Crc16Update(0, "123456789", 9), 0xBB3D);
  EXPECT_EQ(Crc16Update(Crc16Update(0, "1234", 4), "56789", 5), 0xBB3D);
}

TEST(HuffmanTable, BuildRules) {
  struct Case {
    std::vector<uint8_t> lengths;
    bool lenient, strict;
  } cases[] = {
      {{1, 1}, true, true},
      {{1, 2, 3, 3}, true, true},
      {{1, 2, 2, 2}, false, false},  // over-full
      {{1, 2, 0, 0}, true, false},   // incomplete
      {{17, 1, 1, 0}, false, false}, // too long
      {{0, 0, 0, 0}, true, false},
  };
  for (const auto& c : cases) {
    CHuffmanTable t(static_cast<unsigned>(c.lengths.size()));
    EXPECT_EQ(t.Build(c.lengths.data(), false), c.lenient);
    EXPECT_EQ(t.Build(c.lengths.data(), true), c.strict);
  }
}

TEST(HuffmanTable, DecodesCodesLongerThanTheQuickLookup) {
  // Codes longer than the quick lookup, and an unassigned code.
  std::vector<uint8_t> deep(20);
  for (unsigned i = 0; i < 16; ++i) deep[i] = static_cast<uint8_t>(i + 1);
  CHuffmanTable t(20);
  ASSERT_TRUE(t.Build(deep.data(), false));
  unsigned len = 0;
  EXPECT_EQ(t.Decode(0xFFFE, len), 15);  // 1111111111111110: the 16-bit code of symbol 15
  EXPECT_EQ(len, 16u);
  EXPECT_EQ(t.Decode(0xFFFF, len), -1);
  EXPECT_EQ(t.Decode(0x8000, len), 1);
  EXPECT_EQ(len, 2u);
}

}  // namespace
}  // namespace kestrel::codecs
