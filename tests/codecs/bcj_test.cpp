// x86 BCJ against liblzma's x86 filter (python lzma) on real programs; BCJ2 through an encoder
// written here from the stream format.
#include <gtest/gtest.h>

#include <cstring>

#include "codecs/bcj.h"
#include "tests/codecs/oracle_util.h"

namespace kestrel::codecs {
namespace {

using kestrel::test::ReadFile;
using kestrel::test::TempDir;
using kestrel::test::WriteFile;

// A file shorter than n comes back whole, since the min keeps resize from padding it with zeros.
std::vector<uint8_t> FirstBytesOf(const std::string& path, size_t n) {
  std::string s = ReadFile(path);
  s.resize(std::min(s.size(), n));
  return test::Bytes(s);
}

// Reads a source in pieces of `piece` bytes.
std::vector<uint8_t> Drain(io::ByteSource& src, size_t piece) {
  std::vector<uint8_t> out(piece);
  std::vector<uint8_t> all;
  for (;;) {
    // Zero ends the loop as the end of data and a negative count as a failure. A failure is
    // recorded by the EXPECT, and the bytes gathered so far are still returned for the caller to
    // compare.
    int64_t got = src.Read(out.data(), piece);
    EXPECT_GE(got, 0) << src.Failure().detail();
    if (got <= 0) return all;
    all.insert(all.end(), out.begin(), out.begin() + long(got));
  }
}

TEST(BcjX86Test, EqualsLiblzmaBothWaysOnPrograms) {
  TempDir dir;
  const char* programs[] = {"/usr/bin/ls", "/usr/bin/openssl", "/usr/bin/bsdtar"};
  for (const char* program : programs) {
    std::vector<uint8_t> original = FirstBytesOf(program, 3 << 20);
    WriteFile(dir / "in", test::Str(original));
    // liblzma offers the x86 filter only as part of a chain, so the script compresses with x86
    // plus LZMA1 and then undoes LZMA1 alone. What remains in the x86 file is the filtered
    // program.
    test::RunPython(dir,
                    "import lzma\n"
                    "d=open('in','rb').read()\n"
                    "c=lzma.compress(d,format=lzma.FORMAT_RAW,filters=[{'id':lzma.FILTER_X86},{'id':lzma.FILTER_LZMA1}])\n"
                    "open('x86','wb').write(lzma.decompress(c,format=lzma.FORMAT_RAW,filters=[{'id':lzma.FILTER_LZMA1}]))\n");
    std::vector<uint8_t> oracle = test::Bytes(ReadFile(dir / "x86"));
    ASSERT_EQ(oracle.size(), original.size());
    // Without a changed byte, a converter that does nothing would pass the comparisons below.
    ASSERT_NE(oracle, original) << "the filter changed nothing in " << program;

    std::vector<uint8_t> encoded = original;
    // The state is passed by reference and carries over between calls, so each independent buffer
    // starts again from 0.
    uint32_t state = 0;
    BcjX86Convert(encoded.data(), encoded.size(), 0, state, true);
    EXPECT_TRUE(encoded == oracle) << program;

    std::vector<uint8_t> decoded = oracle;
    state = 0;
    BcjX86Convert(decoded.data(), decoded.size(), 0, state, false);
    EXPECT_TRUE(decoded == original) << program;

    // The streaming decoder gives the same whatever the read size.
    for (size_t piece : {size_t(1), size_t(4093), size_t(1) << 16}) {
      io::MemorySource src(oracle.data(), oracle.size());
      BcjDecoderSource dec(src);
      EXPECT_TRUE(Drain(dec, piece) == original) << program << " piece " << piece;
    }
  }
}

TEST(BcjX86Test, SmallBuffersAndTheCallVector) {
  uint32_t state = 0;
  uint8_t four[4] = {0xE8, 0, 0, 0};
  // An opcode with its operand takes five bytes, so four give nothing to convert and the call
  // returns 0.
  EXPECT_EQ(BcjX86Convert(four, 4, 0, state, false), 0u);
  EXPECT_EQ(four[1], 0);

  uint8_t call[5] = {0xE8, 0, 0, 0, 0};
  state = 0;
  BcjX86Convert(call, 5, 0, state, false);
  // Decoding subtracts the address after the instruction: 0 - (0 + 5) is 0xFFFFFFFB, stored low
  // byte first.
  const uint8_t want[5] = {0xE8, 0xFB, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(std::memcmp(call, want, 5), 0);

  // An operand whose top byte is neither 00 nor FF is left alone; so is an opcode in the last 4 bytes.
  uint8_t far[12] = {0xE8, 1, 2, 3, 0x40, 0x90, 0x90, 0x90, 0xE8, 0, 0, 0};
  uint8_t copy[12];
  std::memcpy(copy, far, 12);
  state = 0;
  BcjX86Convert(far, 12, 0, state, false);
  EXPECT_EQ(std::memcmp(far, copy, 12), 0);
}

// BCJ2 encoder for the tests: converts every E8/E9/0F8x whose operand fits, with the selector
// bits range-coded the way the decoder reads them.
struct Bcj2Streams {
  // main keeps every byte except converted operands. Those go to call for E8 and to jump for E9
  // and 0F 8x, while rc holds the selector bits.
  std::vector<uint8_t> main, call, jump, rc;
};

class RangeEncoder {
 public:
  explicit RangeEncoder(std::vector<uint8_t>& out) : out_(out) {}
  // prob is the chance of a 0 bit in 2048ths. From 1024, a 0 moves it to 1056 and a 1 to 992; the
  // shift by 5 keeps it within 31 to 2017, so neither half of the range becomes empty.
  void Bit(uint32_t& prob, int bit) {
    uint32_t bound = (range_ >> 11) * prob;
    if (bit == 0) {
      range_ = bound;
      prob += (2048 - prob) >> 5;
    } else {
      low_ += bound;
      range_ -= bound;
      prob -= prob >> 5;
    }
    while (range_ < (1u << 24)) {
      range_ <<= 8;
      ShiftLow();
    }
  }
  // Call once after the last bit: five shifts push out the held byte and the four bytes of low_.
  // With no bits coded this gives five zero bytes.
  void Flush() {
    for (int i = 0; i < 5; ++i) ShiftLow();
  }

 private:
  void ShiftLow() {
    // Bit 32 of low_ is a carry into bytes not yet written. A top byte of FF without a carry could
    // still overflow later, so it is only counted in cacheSize_. With cache_ 0x12, cacheSize_ 3
    // and a carry, the loop writes 13 00 00.
    if (uint32_t(low_) < 0xFF000000u || (low_ >> 32) != 0) {
      uint8_t carry = uint8_t(low_ >> 32);
      uint8_t temp = cache_;
      do {
        out_.push_back(uint8_t(temp + carry));
        temp = 0xFF;
      } while (--cacheSize_ != 0);
      cache_ = uint8_t(low_ >> 24);
    }
    ++cacheSize_;
    // The top byte is dropped here because it now sits in cache_ or is counted as a pending FF.
    low_ = (low_ & 0x00FFFFFF) << 8;
  }
  std::vector<uint8_t>& out_;
  uint64_t low_ = 0;
  uint32_t range_ = 0xFFFFFFFF;
  uint8_t cache_ = 0;
  uint64_t cacheSize_ = 1;
};

Bcj2Streams EncodeBcj2(const std::vector<uint8_t>& in) {
  Bcj2Streams s;
  RangeEncoder rc(s.rc);
  uint32_t probs[258];
  for (auto& p : probs) p = 1024;
  uint8_t prev = 0;
  size_t i = 0;
  while (i < in.size()) {
    uint8_t b = in[i];
    s.main.push_back(b);
    ++i;
    bool opcode = (b & 0xFE) == 0xE8 || (prev == 0x0F && (b & 0xF0) == 0x80);
    // An opcode that is the very last byte gets no selector bit, but one followed by one to three
    // bytes still gets a 0 bit.
    if (!opcode || i == in.size()) {
      prev = b;
      continue;
    }
    // E8 has one probability for each preceding byte; E9 and the 0F 8x jumps have one each.
    uint32_t& prob = b == 0xE8 ? probs[prev] : b == 0xE9 ? probs[256] : probs[257];
    // Convert when the four operand bytes are there and the target lies in the first 16 MiB.
    bool convert = false;
    uint32_t rel = 0;
    if (in.size() - i >= 4) {
      rel = uint32_t(in[i]) | uint32_t(in[i + 1]) << 8 | uint32_t(in[i + 2]) << 16 | uint32_t(in[i + 3]) << 24;
      // i is already past the opcode, so i + 4 is the address of the next instruction. The sum
      // wraps at 32 bits, which lets backward calls work.
      uint32_t target = rel + uint32_t(i + 4);
      convert = target < (1u << 24);
    }
    rc.Bit(prob, convert ? 1 : 0);
    if (!convert) {
      prev = b;
      continue;
    }
    uint32_t target = rel + uint32_t(i + 4);
    auto& dst = b == 0xE8 ? s.call : s.jump;
    // Targets are stored high byte first, unlike the operand in the program.
    for (int k = 3; k >= 0; --k) dst.push_back(uint8_t(target >> (8 * k)));
    // The next context is the last byte of the original operand, which is also the last byte the
    // decoder has put out at this point.
    prev = uint8_t(rel >> 24);
    i += 4;
  }
  rc.Flush();
  return s;
}

TEST(Bcj2Test, RoundTripsProgramsThroughBufferAndStreamDecoders) {
  for (const char* program : {"/usr/bin/ls", "/usr/bin/bsdtar"}) {
    std::vector<uint8_t> original = FirstBytesOf(program, 1 << 20);
    Bcj2Streams s = EncodeBcj2(original);
    ASSERT_FALSE(s.call.empty());
    // A shorter main stream proves that operands really moved out of it.
    ASSERT_LT(s.main.size(), original.size());
    std::vector<uint8_t> out(original.size());
    EXPECT_EQ(DecodeBcj2(s.main.data(), s.main.size(), s.call.data(), s.call.size(), s.jump.data(), s.jump.size(),
                         s.rc.data(), s.rc.size(), out.data(), out.size()),
              0);
    EXPECT_TRUE(out == original) << program;

    io::MemorySource m(s.main.data(), s.main.size()), c(s.call.data(), s.call.size()),
        j(s.jump.data(), s.jump.size()), r(s.rc.data(), s.rc.size());
    Bcj2DecoderSource dec(m, c, j, r, original.size());
    EXPECT_TRUE(Drain(dec, 333) == original) << program;
  }
}

TEST(Bcj2Test, ShortStreamsFail) {
  const uint8_t rc5[5] = {0, 0, 0, 0, 0};
  uint8_t out[16];
  EXPECT_EQ(DecodeBcj2(nullptr, 0, nullptr, 0, nullptr, 0, rc5, 5, out, 0), 0);
  // One output byte is asked for and main is empty, so this fails where the empty output above
  // succeeds. The next call fails even for empty output, because the range coder needs five bytes
  // to start.
  EXPECT_EQ(DecodeBcj2(nullptr, 0, nullptr, 0, nullptr, 0, rc5, 5, out, 1), 1);
  EXPECT_EQ(DecodeBcj2(nullptr, 0, nullptr, 0, nullptr, 0, rc5, 4, out, 0), 1);

  // An E8 whose selector bit is 1 with only 3 bytes left in the CALL stream.
  std::vector<uint8_t> code = {0x90, 0xE8, 0x10, 0x00, 0x00, 0x00, 0x90};
  Bcj2Streams s = EncodeBcj2(code);
  // The E8 at offset 1 has operand 0x10 and its next instruction at 6, so the target 0x16 goes to
  // call as 00 00 00 16.
  ASSERT_EQ(s.call.size(), 4u);
  std::vector<uint8_t> back(code.size());
  EXPECT_EQ(DecodeBcj2(s.main.data(), s.main.size(), s.call.data(), 4, nullptr, 0, s.rc.data(), s.rc.size(),
                       back.data(), back.size()),
            0);
  EXPECT_TRUE(back == code);
  EXPECT_EQ(DecodeBcj2(s.main.data(), s.main.size(), s.call.data(), 3, nullptr, 0, s.rc.data(), s.rc.size(),
                       back.data(), back.size()),
            1);
  // A main stream shorter than the output.
  EXPECT_EQ(DecodeBcj2(s.main.data(), s.main.size() - 1, s.call.data(), 4, nullptr, 0, s.rc.data(),
                       s.rc.size(), back.data(), back.size()),
            1);
}

}  // namespace
}  // namespace kestrel::codecs
