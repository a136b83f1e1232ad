// The LZH encoder, read back by our decoder and by lhasa and jlha: round trips over kinds of
// data for both methods (runs that make the search take keys further on among them), the
// length-limited codes, the limit that makes a member stored, stops and short input.
#include "codecs/lzh_encoder.h"

#include <gtest/gtest.h>

#include <cstring>

#include "codecs/huffman_table.h"
#include "codecs/lzh_decoder.h"
#include "io/endian.h"
#include "tests/support/test_support.h"

namespace kestrel::codecs {
namespace {

struct Packed {
  io::Status status;
  std::string bytes;
  bool unpackable = false;
};

Packed Pack(char method, const std::string& data, uint64_t maxPacked = UINT64_MAX) {
  io::MemorySource src(data);
  io::StringSink sink;
  CLzhEncoder encoder(method);
  Packed p;
  p.status = encoder.Encode(src, data.size(), sink, maxPacked);
  p.unpackable = encoder.Unpackable();
  p.bytes = std::move(sink.bytes);
  EXPECT_EQ(encoder.Packed(), p.bytes.size());
  return p;
}

// Decodes with the distance check of the stricter formats on: a match that reached into the
// preset history before the first byte fails here.
std::string Unpack(char method, const std::string& packed, uint64_t size, io::Status* status) {
  LzhStreamFormat format = LzhFormatForMethod(method);
  format.strictDistance = true;
  io::MemorySource src(packed);
  io::StringSink sink;
  CLzhDecoder decoder(format);
  *status = decoder.Decode(src, packed.size(), sink, size);
  return sink.bytes;
}

std::string Words(size_t size, uint32_t seed) {
  static const char* kWords[] = {"the ", "archive ", "member ", "header ", "of ", "window ", "and ", "a ",
                                 "Kestrel ", "packs ", "every ", "file\n", "block, ", "code ", "length "};
  std::string out;
  uint32_t x = seed;
  while (out.size() < size) {
    x = x * 1103515245u + 12345u;
    out += kWords[(x >> 16) % std::size(kWords)];
  }
  out.resize(size);
  return out;
}

// Records that look like a program's tables: small numbers, repeated fields, some noise.
std::string Structured(size_t size) {
  std::string out;
  std::string noise = test::RandomBytes(size / 8 + 16, 5);
  for (uint32_t i = 0; out.size() < size; ++i) {
    uint32_t rec[4] = {i, i * 16 + 0x400000, 0, uint32_t(uint8_t(noise[i % noise.size()]))};
    out.append(reinterpret_cast<const char*>(rec), sizeof rec);
    if (i % 7 == 0) out += noise.substr(i % (noise.size() - 8), 8);
  }
  out.resize(size);
  return out;
}

struct DataCase {
  const char* name;
  std::string data;
};

// Runs of one byte and of short periods, of many lengths, between text: the run's keys fill up
// and later searches start from keys further on, which must still give the nearest longest match.
std::string Runs(size_t size) {
  std::string out, text = Words(size / 4 + 64, 8);
  for (uint32_t i = 0; out.size() < size; ++i) {
    std::string unit = i % 3 == 0 ? "a" : i % 3 == 1 ? "ab" : "xyz";
    for (uint32_t n = 0; n < 3 + i * 37 % 2000; ++n) out += unit;
    out += text.substr(i * 13 % (text.size() - 40), 5 + i % 30);
  }
  out.resize(size);
  return out;
}

std::vector<DataCase> DataCases() {
  std::string spacesThenRepeats = std::string(300, ' ') + "repeat repeat repeat" + std::string(40, ' ') + "repeat";
  return {
      {"empty", ""},
      {"one byte: a single-symbol block", "x"},
      {"three equal bytes", "zzz"},
      {"all-equal bytes: 256-byte matches at distance 1", std::string(1 << 20, 'a')},
      {"spaces first, then repeats", spacesThenRepeats},
      {"text over several blocks and window moves", Words(3 << 20, 1)},
      {"structured binary", Structured(700000)},
      {"runs of bytes and short periods between text", Runs(600000)},
      {"incompressible", test::RandomBytes(200000, 9)},
      {"noise with far repeats", [] {
         std::string n = test::RandomBytes(40000, 3);
         return n + n.substr(100, 5000) + n.substr(0, 20000) + n;
       }()},
  };
}

TEST(LzhEncoder, RoundTripsThroughOurDecoder) {
  for (char method : {'5', '6'}) {
    for (const DataCase& c : DataCases()) {
      SCOPED_TRACE(std::string("-lh") + method + "- " + c.name);
      Packed p = Pack(method, c.data);
      ASSERT_TRUE(p.status.ok()) << p.status.detail();
      EXPECT_FALSE(p.unpackable);
      io::Status st;
      std::string back = Unpack(method, p.bytes, c.data.size(), &st);
      EXPECT_TRUE(st.ok()) << st.detail();
      EXPECT_TRUE(back == c.data) << "output differs, " << back.size() << " of " << c.data.size() << " bytes";
    }
  }
}

// A level-0 archive member around packed data, as the writer makes them.
std::string Member(char method, const std::string& name, const std::string& body, const std::string& data) {
  std::string h(24 + name.size() + 1, '\0');
  auto* p = reinterpret_cast<uint8_t*>(h.data());
  p[0] = uint8_t(h.size() - 2);
  std::memcpy(p + 2, "-lh", 3);
  p[5] = uint8_t(method);
  p[6] = '-';
  io::PutLe32(p + 7, uint32_t(body.size()));
  io::PutLe32(p + 11, uint32_t(data.size()));
  io::PutLe32(p + 15, 0x52CF0000);
  p[19] = 0x20;
  p[21] = uint8_t(name.size());
  std::memcpy(p + 22, name.data(), name.size());
  io::PutLe16(p + 22 + name.size(), Crc16Update(0, data.data(), data.size()));
  uint8_t sum = 0;
  for (size_t i = 2; i < h.size(); ++i) sum = uint8_t(sum + p[i]);
  p[1] = sum;
  return h + body;
}

TEST(LzhEncoder, PeersReadWhatItPacks) {
  ASSERT_TRUE(test::HaveTool("lhasa") && test::HaveTool("jlha"));
  test::TempDir dir;
  const std::vector<DataCase> cases = DataCases();
  for (char method : {'5', '6'}) {
    std::string archive;
    for (size_t i = 1; i < cases.size(); ++i) {
      Packed p = Pack(method, cases[i].data);
      ASSERT_TRUE(p.status.ok());
      archive += Member(method, "m" + std::to_string(i), p.bytes, cases[i].data);
    }
    test::WriteFile(dir / "a.lzh", archive + '\0');
    for (const char* command : {"lhasa xqf ../a.lzh", "jlha xf ../a.lzh"}) {
      SCOPED_TRACE(std::string("-lh") + method + "- " + command);
      test::Run("rm -rf x && mkdir x", dir.path());
      test::CommandResult r = test::Run(command, dir / "x");
      EXPECT_EQ(r.exitCode, 0) << r.out;
      for (size_t i = 1; i < cases.size(); ++i)
        EXPECT_TRUE(test::ReadFile(dir / ("x/m" + std::to_string(i))) == cases[i].data) << cases[i].name;
    }
  }
}

TEST(LzhEncoder, PacksRunsAndTextWell) {
  // A run of equal bytes is 256-byte matches at distance 1: a few bits each.
  EXPECT_LT(Pack('5', std::string(1 << 20, 'a')).bytes.size(), 1200u);
  for (char method : {'5', '6'}) EXPECT_LT(Pack(method, Words(1 << 20, 2)).bytes.size(), (1u << 20) / 4) << method;
}

TEST(LzhEncoder, LongerDictionaryReachesFurther) {
  // A repeat 20,000 bytes back is out of -lh5-'s reach and inside -lh6-'s.
  std::string noise = test::RandomBytes(20000, 4), data = noise + noise;
  EXPECT_GT(Pack('5', data).bytes.size(), 39000u);
  EXPECT_LT(Pack('6', data).bytes.size(), 21000u);
}

TEST(LzhEncoder, CodeLengthsStayWithin16BitsAndComplete) {
  struct Case {
    const char* name;
    std::vector<uint32_t> freq;
  };
  std::vector<Case> cases;
  std::vector<uint32_t> fib(30, 0);
  fib[0] = fib[1] = 1;
  for (size_t i = 2; i < fib.size(); ++i) fib[i] = fib[i - 1] + fib[i - 2];
  cases.push_back({"Fibonacci counts (a tree 29 deep)", fib});
  std::vector<uint32_t> skewed(510, 0);
  for (size_t i = 0; i < skewed.size(); i += 3) skewed[i] = 1;
  skewed[7] = 1000000;
  skewed[300] = 50000;
  cases.push_back({"sparse symbols, two dominant", skewed});
  cases.push_back({"two symbols", {0, 5, 0, 9}});
  std::vector<uint32_t> doubling(40, 0);
  for (size_t i = 0; i < doubling.size(); ++i) doubling[i] = 1u << (i % 31);
  cases.push_back({"doubling counts", doubling});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> len(c.freq.size());
    unsigned used = LzhCodeLengths(c.freq.data(), unsigned(c.freq.size()), len.data());
    uint64_t kraft = 0;
    unsigned nonzero = 0;
    for (size_t s = 0; s < len.size(); ++s) {
      EXPECT_LE(len[s], 16);
      EXPECT_EQ(len[s] != 0, c.freq[s] != 0) << s;
      if (len[s]) kraft += uint64_t(1) << (16 - len[s]), ++nonzero;
    }
    EXPECT_EQ(used, nonzero);
    EXPECT_EQ(kraft, uint64_t(1) << 16) << "the code is not complete";
    CHuffmanTable table(unsigned(len.size()));
    EXPECT_TRUE(table.Build(len.data(), true));
  }
}

TEST(LzhEncoder, StopsWritingAtTheLimit) {
  const std::string noise = test::RandomBytes(300000, 11);
  for (char method : {'5', '6'}) {
    Packed p = Pack(method, noise, noise.size() - 1);
    EXPECT_TRUE(p.status.ok());
    EXPECT_TRUE(p.unpackable);
    EXPECT_LT(p.bytes.size(), noise.size());
    // Data that packs stays under the same limit and is complete.
    const std::string text = Words(300000, 3);
    Packed t = Pack(method, text, text.size() - 1);
    EXPECT_FALSE(t.unpackable);
    io::Status st;
    EXPECT_TRUE(Unpack(method, t.bytes, text.size(), &st) == text);
  }
}

TEST(LzhEncoder, ReportsStopsShortInputAndRefusingSinks) {
  const std::string text = Words(2 << 20, 5);
  CLzhEncoder encoder('5');
  {
    io::MemorySource src(text);
    io::StringSink sink;
    int calls = 0;
    uint64_t seen = 0;
    io::Status st = encoder.Encode(src, text.size(), sink, UINT64_MAX, [&](uint64_t n) {
      seen += n;
      return ++calls < 3;
    });
    EXPECT_EQ(st.code(), io::StatusCode::kStopped);
    EXPECT_LT(seen, text.size());
  }
  {
    const std::string head = text.substr(0, 1000);
    io::MemorySource src(head);
    io::StringSink sink;
    EXPECT_EQ(encoder.Encode(src, text.size(), sink, UINT64_MAX).code(), io::StatusCode::kTruncated);
  }
  {
    class Refusing : public io::ByteSink {
     public:
      bool Write(const void*, size_t) override { return false; }
    } sink;
    io::MemorySource src(text);
    EXPECT_EQ(encoder.Encode(src, text.size(), sink, UINT64_MAX).code(), io::StatusCode::kWriteFailed);
  }
  // The same object packs the next input from a clean state.
  io::MemorySource src(text);
  io::StringSink sink;
  ASSERT_TRUE(encoder.Encode(src, text.size(), sink, UINT64_MAX).ok());
  io::Status st;
  EXPECT_TRUE(Unpack('5', sink.bytes, text.size(), &st) == text);
}

}  // namespace
}  // namespace kestrel::codecs
