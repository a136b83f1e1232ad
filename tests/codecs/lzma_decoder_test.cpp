// The LZMA decoder against python lzma (raw LZMA1, which ends with a marker) across lc/lp/pb,
// window sizes and kinds of data; damaged streams fail cleanly.
#include <gtest/gtest.h>

#include <cstring>

#include "codecs/lzma_decoder.h"
#include "codecs/lzma_encoder.h"
#include "tests/codecs/oracle_util.h"

namespace kestrel::codecs {
namespace {

using kestrel::test::RandomBytes;
using kestrel::test::ReadFile;
using kestrel::test::TempDir;
using kestrel::test::WriteFile;

// A whole raw stream held in memory, decoded; ok only when exactly `outSize` bytes came out.
io::Status LzmaDecodeBuffer(const uint8_t* props, size_t propsSize, const uint8_t* in, size_t inSize, uint64_t outSize,
                            std::vector<uint8_t>& out) {
  // SetProperties has to succeed before Init, since Init starts decoding under the settings it
  // read. A rejected property block returns here with its own status and leaves `out` untouched.
  CLzmaDecoder dec;
  if (io::Status s = dec.SetProperties(props, propsSize); !s.ok()) return s;
  io::MemorySource src(in, inSize);
  dec.Init(src, outSize);
  io::StringSink sink;
  io::Status s = io::Copy(dec, sink);
  out = test::Bytes(sink.bytes);
  // `out` is filled even when the copy failed, so a caller sees whatever was decoded before the
  // fault. A copy that ends without error but with the wrong byte count becomes Truncated, while a
  // failure of the copy itself keeps its own status.
  return s.ok() && out.size() != outSize ? io::Truncated() : s;
}

// Filled by position as {lc, lp, pb, dict} in the tests below, so the field order matters.
struct Settings {
  unsigned lc, lp, pb;
  uint32_t dict;
};

// A fixed-seed generator picks words by bits 16 to 18 of its state, so every call with the same n
// gives the same text. The loop may overshoot by part of a word, and the resize cuts that back to
// exactly n bytes.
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

// Builds the five-byte LZMA property block: one packed byte, then the dictionary size in
// little-endian order. For lc 3, lp 0, pb 2 the first byte is (2 * 5 + 0) * 9 + 3 = 93, or 0x5D,
// and a dictionary of 1 << 16 gives 00 00 01 00.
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
    // All compressions go into one script, so python starts once however many combinations there
    // are.
    std::string script = "import lzma\n";
    int n = 0;
    for (size_t i = 0; i < inputs.size(); ++i) {
      WriteFile(dir_ / ("in" + std::to_string(i)), inputs[i]);
      for (const auto& s : settings) {
        // The number n runs on across both loops, so the stream of input i under setting j is at i
        // * settings.size() + j. With five settings, input 1 under setting 2 is stream 7.
        script += "open('out" + std::to_string(n++) + "','wb').write(lzma.compress(open('in" + std::to_string(i) +
                  "','rb').read(),format=lzma.FORMAT_RAW,filters=[{'id':lzma.FILTER_LZMA1,'lc':" +
                  std::to_string(s.lc) + ",'lp':" + std::to_string(s.lp) + ",'pb':" + std::to_string(s.pb) +
                  ",'dict_size':" + std::to_string(s.dict) + "}]))\n";
      }
    }
    // The script opens its files by bare name, so it has to run with dir_ as its working
    // directory.
    test::RunPython(dir_, script);
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i) out.push_back(ReadFile(dir_ / ("out" + std::to_string(i))));
    return out;
  }
  TempDir dir_;
};

TEST_F(LzmaOracleTest, DecodesPythonStreamsAcrossSettingsAndData) {
  std::string program = ReadFile("/usr/bin/ls").substr(0, 300000);
  std::vector<std::string> inputs = {TextData(400000), RandomBytes(150000, 9), std::string(1 << 20, '\0'),
                                     program, "x"};
  // lc + lp stays at 4 or less in each row, because liblzma, which python uses, refuses larger
  // sums. The dictionaries range from 4 KiB, far smaller than most inputs, to 4 MiB, larger than
  // all of them.
  std::vector<Settings> settings = {{3, 0, 2, 1 << 20}, {0, 2, 0, 1 << 16}, {4, 0, 4, 4096},
                                    {1, 3, 1, 1 << 22}, {0, 4, 2, 8192}};
  auto streams = Compress(inputs, settings);
  // Walks the streams in the order Compress made them; these loops must keep inputs outside and
  // settings inside.
  size_t k = 0;
  for (const auto& input : inputs) {
    for (const auto& s : settings) {
      const std::string& packed = streams[k++];
      auto props = Props(s);
      std::vector<uint8_t> out;
      SCOPED_TRACE("lc " + std::to_string(s.lc) + " lp " + std::to_string(s.lp) + " pb " + std::to_string(s.pb) +
                   " dict " + std::to_string(s.dict) + " size " + std::to_string(input.size()));
      ASSERT_TRUE(
          LzmaDecodeBuffer(props.data(), 5, (const uint8_t*)packed.data(), packed.size(), input.size(), out).ok());
      EXPECT_TRUE(test::Str(out) == input);
      // The stream's end marker comes where the output ends; asking for more is a failure.
      EXPECT_TRUE(LzmaDecodeBuffer(props.data(), 5, (const uint8_t*)packed.data(), packed.size(), input.size() + 1,
                                   out)
                      .IsDataFault());
    }
  }
}

TEST_F(LzmaOracleTest, WindowStaysWithinTheDictionaryAndReadSizesDoNotMatter) {
  std::string data = TextData(3 << 20);
  auto streams = Compress({data}, {{3, 0, 2, 1 << 16}});
  auto props = Props({3, 0, 2, 1 << 16});
  // The same stream is read byte by byte, in odd-sized pieces, and in pieces sixteen times the 64
  // KiB dictionary, so output has to continue correctly across reads that stop inside a match or
  // exceed the window.
  for (size_t piece : {size_t(1), size_t(777), size_t(1) << 20}) {
    io::MemorySource src(streams[0]);
    CLzmaDecoder dec;
    ASSERT_TRUE(dec.SetProperties(props.data(), 5).ok());
    dec.Init(src, data.size());
    std::string out;
    std::vector<uint8_t> buf(piece);
    for (;;) {
      // A negative count is a failure and zero is the end. A short count is normal, so only `got`
      // bytes are appended.
      int64_t got = dec.Read(buf.data(), piece);
      ASSERT_GE(got, 0) << dec.Failure().detail();
      if (got == 0) break;
      out.append((const char*)buf.data(), size_t(got));
    }
    EXPECT_TRUE(out == data) << piece;
    EXPECT_LE(dec.WindowBytes(), size_t(1) << 16);
  }
}

TEST(LzmaDecoderTest, PropertyByteRules) {
  CLzmaDecoder dec;
  // The packed byte is at most (4 * 5 + 4) * 9 + 8 = 224, which makes 225 the first invalid value.
  // The same decoder is used throughout, so a rejected block must not stop a later valid one from
  // being accepted.
  uint8_t p[5] = {225, 0, 0, 1, 0};
  EXPECT_EQ(dec.SetProperties(p, 5).code(), io::StatusCode::kDamaged);
  p[0] = 224;
  ASSERT_TRUE(dec.SetProperties(p, 5).ok());
  EXPECT_EQ(dec.lc(), 8u);
  EXPECT_EQ(dec.lp(), 4u);
  EXPECT_EQ(dec.pb(), 4u);
  p[0] = 0x5D;
  ASSERT_TRUE(dec.SetProperties(p, 5).ok());
  EXPECT_EQ(dec.lc(), 3u);
  EXPECT_EQ(dec.lp(), 0u);
  EXPECT_EQ(dec.pb(), 2u);
  EXPECT_EQ(dec.SetProperties(p, 4).code(), io::StatusCode::kDamaged);
}

TEST_F(LzmaOracleTest, TruncatedAndDamagedStreamsFailWithoutCrashing) {
  std::string data = TextData(200000) + RandomBytes(20000, 4);
  auto streams = Compress({data}, {{3, 0, 2, 1 << 20}});
  auto props = Props({3, 0, 2, 1 << 20});
  const std::string& packed = streams[0];
  std::vector<uint8_t> out;
  // LZMA's range decoder takes five bytes to start, so these cuts end before it, inside it, right
  // after it, and deep in the coded data.
  for (size_t cut : {size_t(0), size_t(3), size_t(5), packed.size() / 2, packed.size() * 9 / 10}) {
    EXPECT_TRUE(LzmaDecodeBuffer(props.data(), 5, (const uint8_t*)packed.data(), cut, data.size(), out).IsDataFault())
        << "cut at " << cut;
  }
  // Flipped bytes either fail or decode to something of the asked size; never more, never a crash.
  uint32_t x = 99;
  for (int i = 0; i < 200; ++i) {
    std::string bad = packed;
    x = x * 1664525 + 1013904223;
    // The index starts at 5, which leaves the range decoder's opening bytes alone and puts the
    // damage in the coded data. The XOR value is 1 to 128, never zero, so the chosen byte is sure
    // to change.
    bad[5 + (x >> 8) % (bad.size() - 5)] ^= uint8_t(1 + (x & 0x7F));
    io::Status r = LzmaDecodeBuffer(props.data(), 5, (const uint8_t*)bad.data(), bad.size(), data.size(), out);
    // Success is allowed because raw LZMA carries no checksum: a changed byte can still decode to
    // the asked number of wrong bytes.
    if (r.ok()) {
      EXPECT_EQ(out.size(), data.size());
    }
  }
  // A huge claimed size with a tiny stream ends when the input runs dry.
  EXPECT_TRUE(
      LzmaDecodeBuffer(props.data(), 5, (const uint8_t*)packed.data(), 64, uint64_t(1) << 40, out).IsDataFault());
}


// Streams of the engine's own encoder: without an end marker (as the writer stores them) and with one.
TEST(LzmaDecoderTest, RoundTripsTheEngineEncoderWithAndWithoutEndMarker) {
  std::string program = kestrel::test::ReadFile("/usr/bin/ls").substr(0, 120000);
  const std::string inputs[] = {TextData(150000), program, std::string(70000, 'z') + RandomBytes(30000, 6), ""};
  // lc 8 exceeds liblzma's limit on lc + lp, so the python streams above cannot cover it. The
  // marker cases check that a decoder given the exact size still succeeds when an end marker
  // follows the data.
  struct Setting {
    uint32_t lc, lp, pb, algorithm;
    bool marker;
  } settings[] = {{3, 0, 2, 1, false}, {3, 0, 2, 0, true}, {8, 0, 0, 1, false}, {0, 4, 4, 0, false}, {1, 2, 3, 1, true}};
  for (const auto& input : inputs) {
    for (const auto& s : settings) {
      SCOPED_TRACE("lc " + std::to_string(s.lc) + " lp " + std::to_string(s.lp) + " pb " + std::to_string(s.pb) +
                   " marker " + std::to_string(s.marker) + " size " + std::to_string(input.size()));
      CLzmaEncoder enc;
      // ids and values are parallel arrays: entry i of one belongs to entry i of the other, and
      // the count passed below must match both.
      const uint32_t ids[] = {kPropDictionarySize, kPropLiteralContextBits, kPropLiteralPosBits, kPropPosStateBits,
                              kPropAlgorithm, kPropEndMarker};
      const CoderPropValue values[] = {CoderPropValue::UInt32(1 << 16), CoderPropValue::UInt32(s.lc),
                                       CoderPropValue::UInt32(s.lp), CoderPropValue::UInt32(s.pb),
                                       CoderPropValue::UInt32(s.algorithm), CoderPropValue::Bool(s.marker)};
      ASSERT_TRUE(enc.SetCoderProperties(ids, values, 6).ok());
      io::StringSink props, packed;
      // The decoder gets the property bytes the encoder wrote, not ones built by Props, so the two
      // sides must agree on their layout as well as on the stream.
      ASSERT_TRUE(enc.WriteCoderProperties(&props));
      io::MemorySource src(input);
      ASSERT_TRUE(enc.Code(&src, &packed).ok());
      std::vector<uint8_t> out;
      ASSERT_TRUE(LzmaDecodeBuffer((const uint8_t*)props.bytes.data(), props.bytes.size(),
                                   (const uint8_t*)packed.bytes.data(), packed.bytes.size(), input.size(), out)
                      .ok());
      EXPECT_TRUE(test::Str(out) == input);
    }
  }
}

}  // namespace
}  // namespace kestrel::codecs
