// The LZMA decoder against python lzma (raw LZMA1, which ends with a marker) across lc/lp/pb,
// window sizes and kinds of data; damaged streams fail cleanly.
#include <gtest/gtest.h>

#include <cstring>

#include "sevenzip/engine/lzma_decoder.h"
#include "sevenzip/engine/lzma_encoder.h"
#include "tests/sevenzip/sz_test_util.h"

namespace kestrel::sz {
namespace {

using kestrel::test::RandomBytes;
using kestrel::test::ReadFile;
using kestrel::test::TempDir;
using kestrel::test::WriteFile;

struct Settings {
  unsigned lc, lp, pb;
  uint32_t dict;
};

// Builds repeatable text that compresses well, from a fixed seed. Bits 16 to 18 of the generator
// pick one of the eight words, as its lowest bits repeat after a few steps. The loop may run past
// n by part of a word, and the resize cuts the text to exactly n bytes.
std::string TextData(size_t n) {
  static const char* words[] = {"archive ", "kestrel ", "folder ", "stream ", "the ", "of ", "\n", "decoder "};
  std::string s;
  uint32_t x = 12345;
  while (s.size() < n) {
    x = x * 1103515245 + 12345;
    s += words[(x >> 16) & 7];
  }
  s.resize(n);
  return s;
}

// Builds the five property bytes that a raw stream does not carry itself. For lc 3, lp 0, pb 2 the
// first is (2 * 5 + 0) * 9 + 3 = 93, or 0x5D; the window size follows with its low byte first, so
// 1 << 16 gives 0, 0, 1, 0.
std::vector<uint8_t> Props(const Settings& s) {
  std::vector<uint8_t> p(5);
  p[0] = uint8_t((s.pb * 5 + s.lp) * 9 + s.lc);
  for (int i = 0; i < 4; ++i) p[1 + i] = uint8_t(s.dict >> (8 * i));
  return p;
}

class LzmaOracleTest : public ::testing::Test {
 protected:
  // Compresses every input with python lzma under each setting; returns the streams in order.
  std::vector<std::string> Compress(const std::vector<std::string>& inputs, const std::vector<Settings>& settings) {
    // All the compressing goes into one script, so python starts once. Outputs are numbered input
    // by input and, within an input, setting by setting: with five settings, input 1 under setting
    // 2 is out7. Callers must walk the result in that same order.
    std::string script = "import lzma\n";
    int n = 0;
    for (size_t i = 0; i < inputs.size(); ++i) {
      WriteFile(dir_ / ("in" + std::to_string(i)), inputs[i]);
      for (const auto& s : settings) {
        script += "open('out" + std::to_string(n++) + "','wb').write(lzma.compress(open('in" + std::to_string(i) +
                  "','rb').read(),format=lzma.FORMAT_RAW,filters=[{'id':lzma.FILTER_LZMA1,'lc':" +
                  std::to_string(s.lc) + ",'lp':" + std::to_string(s.lp) + ",'pb':" + std::to_string(s.pb) +
                  ",'dict_size':" + std::to_string(s.dict) + "}]))\n";
      }
    }
    test::RunPython(dir_, script);
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i) out.push_back(ReadFile(dir_ / ("out" + std::to_string(i))));
    return out;
  }
  TempDir dir_;
};

TEST_F(LzmaOracleTest, DecodesPythonStreamsAcrossSettingsAndData) {
  std::string program = ReadFile("/usr/bin/ls").substr(0, 300000);
  // Text gives many matches, random bytes almost none, a megabyte of zeros gives very long
  // repeats, program code is a mix, and "x" is a stream of a single literal.
  std::vector<std::string> inputs = {TextData(400000), RandomBytes(150000, 9), std::string(1 << 20, '\0'),
                                     program, "x"};
  // Python's lzma takes only settings where lc + lp is at most 4, so larger sums have to come from
  // the engine's own encoder. The windows of 4096 and 8192 bytes are far smaller than most of the
  // inputs, which makes the decoder's window wrap.
  std::vector<Settings> settings = {{3, 0, 2, 1 << 20}, {0, 2, 0, 1 << 16}, {4, 0, 4, 4096},
                                    {1, 3, 1, 1 << 22}, {0, 4, 2, 8192}};
  auto streams = Compress(inputs, settings);
  size_t k = 0;
  for (const auto& input : inputs) {
    for (const auto& s : settings) {
      const std::string& packed = streams[k++];
      auto props = Props(s);
      std::vector<uint8_t> out;
      SCOPED_TRACE("lc " + std::to_string(s.lc) + " lp " + std::to_string(s.lp) + " pb " + std::to_string(s.pb) +
                   " dict " + std::to_string(s.dict) + " size " + std::to_string(input.size()));
      ASSERT_EQ(LzmaDecodeBuffer(props.data(), 5, (const uint8_t*)packed.data(), packed.size(), input.size(), out),
                kSzOk);
      EXPECT_TRUE(test::Str(out) == input);
      // The stream's end marker comes where the output ends; asking for more is a failure.
      EXPECT_EQ(LzmaDecodeBuffer(props.data(), 5, (const uint8_t*)packed.data(), packed.size(), input.size() + 1,
                                 out),
                kSzFail);
    }
  }
}

TEST_F(LzmaOracleTest, WindowStaysWithinTheDictionaryAndReadSizesDoNotMatter) {
  // 3 MiB through a window of 64 KiB wraps it 48 times.
  std::string data = TextData(3 << 20);
  auto streams = Compress({data}, {{3, 0, 2, 1 << 16}});
  auto props = Props({3, 0, 2, 1 << 16});
  // Reads of one byte stop and resume the decoder in the middle of matches, 777 does not line up
  // with the window, and 1 MiB asks for more than the window holds.
  for (size_t piece : {size_t(1), size_t(777), size_t(1) << 20}) {
    MemorySource src((const uint8_t*)streams[0].data(), streams[0].size());
    CLzmaDecoder dec;
    ASSERT_EQ(dec.SetProperties(props.data(), 5), kSzOk);
    dec.Init(src, data.size());
    std::string out;
    std::vector<uint8_t> buf(piece);
    for (;;) {
      size_t got = 0;
      ASSERT_EQ(dec.Read(buf.data(), piece, got), kSzOk);
      // A read may return less than was asked for; only a successful read of zero bytes means the
      // end.
      if (got == 0) break;
      out.append((const char*)buf.data(), got);
    }
    EXPECT_TRUE(out == data) << piece;
    EXPECT_LE(dec.WindowBytes(), size_t(1) << 16);
  }
}

TEST(LzmaDecoderTest, PropertyByteRules) {
  CLzmaDecoder dec;
  // The largest valid first byte is (4 * 5 + 4) * 9 + 8 = 224, so 225 is the first one to be
  // refused. The same decoder is used throughout, so a refusal must not spoil the next call.
  uint8_t p[5] = {225, 0, 0, 1, 0};
  EXPECT_EQ(dec.SetProperties(p, 5), kSzFail);
  p[0] = 224;
  ASSERT_EQ(dec.SetProperties(p, 5), kSzOk);
  EXPECT_EQ(dec.lc(), 8u);
  EXPECT_EQ(dec.lp(), 4u);
  EXPECT_EQ(dec.pb(), 4u);
  // 0x5D is 93 = 2 * 45 + 0 * 9 + 3, which gives pb 2, lp 0 and lc 3.
  p[0] = 0x5D;
  ASSERT_EQ(dec.SetProperties(p, 5), kSzOk);
  EXPECT_EQ(dec.lc(), 3u);
  EXPECT_EQ(dec.lp(), 0u);
  EXPECT_EQ(dec.pb(), 2u);
  EXPECT_EQ(dec.SetProperties(p, 4), kSzFail);
}

TEST_F(LzmaOracleTest, TruncatedAndDamagedStreamsFailWithoutCrashing) {
  std::string data = TextData(200000) + RandomBytes(20000, 4);
  auto streams = Compress({data}, {{3, 0, 2, 1 << 20}});
  auto props = Props({3, 0, 2, 1 << 20});
  const std::string& packed = streams[0];
  std::vector<uint8_t> out;
  // The range decoder takes five bytes before the first symbol: a cut at 3 ends within them, a cut
  // at 5 right after them, and the later cuts in the middle of the data.
  for (size_t cut : {size_t(0), size_t(3), size_t(5), packed.size() / 2, packed.size() * 9 / 10}) {
    EXPECT_EQ(LzmaDecodeBuffer(props.data(), 5, (const uint8_t*)packed.data(), cut, data.size(), out), kSzFail)
        << "cut at " << cut;
  }
  // Flipped bytes either fail or decode to something of the asked size; never more, never a crash.
  uint32_t x = 99;
  for (int i = 0; i < 200; ++i) {
    std::string bad = packed;
    x = x * 1664525 + 1013904223;
    // Skips the five starting bytes, so the damage falls on coded symbols. The mask runs from 1 to
    // 128 and is never zero, so the byte always changes.
    bad[5 + (x >> 8) % (bad.size() - 5)] ^= uint8_t(1 + (x & 0x7F));
    SzResult r = LzmaDecodeBuffer(props.data(), 5, (const uint8_t*)bad.data(), bad.size(), data.size(), out);
    // Raw LZMA has no checksum, so a changed byte can decode without an error. The contents may
    // then be wrong, and only the size is held to.
    if (r == kSzOk) {
      EXPECT_EQ(out.size(), data.size());
    }
  }
  // A huge claimed size with a tiny stream ends when the input runs dry.
  EXPECT_EQ(LzmaDecodeBuffer(props.data(), 5, (const uint8_t*)packed.data(), 64, uint64_t(1) << 40, out), kSzFail);
}

}  // namespace
}  // namespace kestrel::sz

namespace kestrel::sz {
namespace {

// Streams of the engine's own encoder: without an end marker (as the writer stores them) and with one.
TEST(LzmaDecoderTest, RoundTripsTheEngineEncoderWithAndWithoutEndMarker) {
  using namespace kestrel::sevenzip;
  std::string program = kestrel::test::ReadFile("/usr/bin/ls").substr(0, 120000);
  // The third input goes from a long run straight into random bytes, and the last is empty:
  // without a marker, its stream holds no symbol at all.
  const std::string inputs[] = {TextData(150000), program, std::string(70000, 'z') + RandomBytes(30000, 6), ""};
  struct Setting {
    uint32_t lc, lp, pb, algorithm;
    bool marker;
  } settings[] = {{3, 0, 2, 1, false}, {3, 0, 2, 0, true}, {8, 0, 0, 1, false}, {0, 4, 4, 0, false}, {1, 2, 3, 1, true}};
  for (const auto& input : inputs) {
    for (const auto& s : settings) {
      SCOPED_TRACE("lc " + std::to_string(s.lc) + " lp " + std::to_string(s.lp) + " pb " + std::to_string(s.pb) +
                   " marker " + std::to_string(s.marker) + " size " + std::to_string(input.size()));
      CLzmaEncoder enc;
      // The ids and values are matched by position, so the two lists must keep the same order and
      // length, and the count passed below must agree with both.
      const uint32_t ids[] = {kPropDictionarySize, kPropLiteralContextBits, kPropLiteralPosBits, kPropPosStateBits,
                              kPropAlgorithm, kPropEndMarker};
      const CoderPropValue values[] = {CoderPropValue::UInt32(1 << 16), CoderPropValue::UInt32(s.lc),
                                       CoderPropValue::UInt32(s.lp), CoderPropValue::UInt32(s.pb),
                                       CoderPropValue::UInt32(s.algorithm), CoderPropValue::Bool(s.marker)};
      ASSERT_EQ(enc.SetCoderProperties(ids, values, 6), kResultOk);
      StringEncodeSink props, packed;
      ASSERT_TRUE(enc.WriteCoderProperties(&props));
      MemoryEncodeSource src(input);
      ASSERT_EQ(enc.Code(&src, &packed), kResultOk);
      std::vector<uint8_t> out;
      // The properties come from the encoder and not from Props, so this also checks that the
      // bytes it writes describe the stream it makes.
      ASSERT_EQ(LzmaDecodeBuffer((const uint8_t*)props.bytes().data(), props.bytes().size(),
                                 (const uint8_t*)packed.bytes().data(), packed.bytes().size(), input.size(), out),
                kSzOk);
      EXPECT_TRUE(test::Str(out) == input);
    }
  }
}

}  // namespace
}  // namespace kestrel::sz
