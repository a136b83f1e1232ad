/*
 * Encodes generated inputs under many settings and checks the results from outside the encoder. In
 * the round-trip tests, Encode turns an input and a Props list into a stream and a standalone
 * file; the files are gathered with their labels and originals, and one OracleFailures call must
 * return an empty string. Other tests pin exact bytes, accepted and rejected properties, and the
 * way read and write failures come back from Code. Those that drive CLzmaEncoder directly set
 * properties first and then write the header or call Code. Seeds are fixed, so a failing case can
 * be repeated.
 */
#include <gtest/gtest.h>

#include "codecs/lzma_encoder.h"
#include "tests/codecs/lzma_test_util.h"
#include "tests/support/test_support.h"

using namespace kestrel;
using namespace kestrel::codecs;
using namespace kestrel::test::lzma;

namespace {

// Algorithm 0 selects the fast parser and 1 the normal one. The list has exactly two entries, and
// SecondCodeCallStartsAfresh passes that count by hand, so a property added here needs the count
// there raised too.
Props Mode(bool fast, bool endMarker) {
  Props p;
  p.Add(kPropAlgorithm, CoderPropValue::UInt32(fast ? 0 : 1));
  p.Add(kPropEndMarker, CoderPropValue::Bool(endMarker));
  return p;
}

std::string Hex(const std::string& bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  // Taking each byte as unsigned char keeps values from 0x80 up from turning negative, which would
  // index before the start of `digits`. The bytes 5D 00 come out as "5D 00", with no space at
  // either end.
  for (unsigned char c : bytes) {
    if (!out.empty()) out += ' ';
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

}  // namespace

// Every input kind, both parsers, with and without the end marker, decodes to the original.
TEST(LzmaEncoder, OracleDecodesEveryInputKind) {
  const std::pair<const char*, std::string> inputs[] = {
      {"empty", ""},
      {"one", "x"},
      {"text", TextInput(120000, 1)},
      {"binary", BinaryInput(150000, 2)},
      {"random", test::RandomBytes(100000, 3)},
      {"runs", RunInput()},
  };
  // Six inputs, two parsers and two marker choices make 24 cases, labelled like
  // "text-fast-marker", and the oracle is called once for all of them.
  std::vector<OracleCase> cases;
  for (const auto& [name, input] : inputs) {
    for (bool fast : {false, true}) {
      for (bool marker : {false, true}) {
        Encoded e = Encode(input, Mode(fast, marker));
        std::string label = std::string(name) + (fast ? "-fast" : "-normal") + (marker ? "-marker" : "");
        ASSERT_TRUE(e.result.ok()) << label;
        cases.push_back({label, e.aloneFile, input});
      }
    }
  }
  EXPECT_EQ(OracleFailures(cases), "");
}

// 2.5 MB with matches far beyond 64 KiB; one run per parser keeps the test quick.
TEST(LzmaEncoder, OracleDecodesMultiMegabyteInput) {
  const std::string input = MixedLargeInput();
  Encoded normal = Encode(input, Mode(false, false));
  Encoded fast = Encode(input, Mode(true, true));
  ASSERT_TRUE(normal.result.ok());
  ASSERT_TRUE(fast.result.ok());
  // The normal parser has to earn its extra work with a smaller stream. The bound of a third of
  // the input also catches an encoder that yields valid streams but misses most matches.
  EXPECT_LT(normal.stream.size(), fast.stream.size());
  EXPECT_LT(normal.stream.size(), input.size() / 3);
  EXPECT_EQ(OracleFailures({{"large-normal", normal.aloneFile, input}, {"large-fast-marker", fast.aloneFile, input}}), "");
}

// Match finders, literal/position bits, dictionary and fast-byte settings all give valid streams.
TEST(LzmaEncoder, OracleDecodesEverySetting) {
  std::string input = TextInput(150000, 9) + test::RandomBytes(20000, 4) + RunInput().substr(0, 30000) +
                      BinaryInput(100000, 6) + TextInput(50000, 9);
  struct Row {
    const char* name;
    Props props;
  };
  // A property a row does not name keeps the encoder's default. Finder names appear in mixed case
  // because case must not matter, and 5 and 273 are the two ends of the accepted fast-byte range.
  std::vector<Row> rows = {
      {"bt2", Props().Add(kPropMatchFinder, CoderPropValue::Text(u"BT2"))},
      {"bt3", Props().Add(kPropMatchFinder, CoderPropValue::Text(u"bt3"))},
      {"hc4", Props().Add(kPropMatchFinder, CoderPropValue::Text(u"HC4"))},
      {"hc4-fast", Props().Add(kPropMatchFinder, CoderPropValue::Text(u"hc4")).Add(kPropAlgorithm, CoderPropValue::UInt32(0))},
      {"bt2-fast", Props().Add(kPropMatchFinder, CoderPropValue::Text(u"Bt2")).Add(kPropAlgorithm, CoderPropValue::UInt32(0))},
      {"lc0-lp2-pb0", Props()
                          .Add(kPropLiteralContextBits, CoderPropValue::UInt32(0))
                          .Add(kPropLiteralPosBits, CoderPropValue::UInt32(2))
                          .Add(kPropPosStateBits, CoderPropValue::UInt32(0))},
      {"lc1-lp3-pb4", Props()
                          .Add(kPropLiteralContextBits, CoderPropValue::UInt32(1))
                          .Add(kPropLiteralPosBits, CoderPropValue::UInt32(3))
                          .Add(kPropPosStateBits, CoderPropValue::UInt32(4))},
      {"dict4k-fb5", Props()
                         .Add(kPropDictionarySize, CoderPropValue::UInt32(4096))
                         .Add(kPropNumFastBytes, CoderPropValue::UInt32(5))},
      {"header", Props()
                     .Add(kPropDictionarySize, CoderPropValue::UInt32(0x400))
                     .Add(kPropNumFastBytes, CoderPropValue::UInt32(273))},
      {"plain-files", Props()
                          .Add(kPropDictionarySize, CoderPropValue::UInt32(0x10000))
                          .Add(kPropNumFastBytes, CoderPropValue::UInt32(128))},
      {"program-files", Props()
                            .Add(kPropDictionarySize, CoderPropValue::UInt32(0x80000))
                            .Add(kPropNumFastBytes, CoderPropValue::UInt32(32))
                            .Add(kPropEndMarker, CoderPropValue::Bool(true))},
      {"cycles-1", Props().Add(kPropMatchFinderCycles, CoderPropValue::UInt32(1))},
  };
  std::vector<OracleCase> cases;
  for (const Row& row : rows) {
    Encoded e = Encode(input, row.props);
    ASSERT_TRUE(e.result.ok()) << row.name;
    cases.push_back({row.name, e.aloneFile, input});
  }
  EXPECT_EQ(OracleFailures(cases), "");
}

TEST(LzmaEncoder, EmptyInputIsFiveZeroBytes) {
  // With no symbols coded, the stream is just the range coder's final flush of five bytes,
  // whichever parser is chosen.
  EXPECT_EQ(Hex(Encode("", Mode(false, false)).stream), "00 00 00 00 00");
  EXPECT_EQ(Hex(Encode("", Mode(true, false)).stream), "00 00 00 00 00");
  // Only VARIANT_TRUE asks for the end marker; another boolean value does not.
  Props other;
  // VARIANT_TRUE is -1, so a boolean holding 1 is nonzero yet not equal to it. An encoder that
  // tested for nonzero would write the marker here and make the stream longer.
  other.Add(kPropEndMarker, CoderPropValue{CoderPropValue::kBool, 0, nullptr, 1});
  EXPECT_EQ(Hex(Encode("", other).stream), "00 00 00 00 00");
  EXPECT_GT(Encode("", Mode(false, true)).stream.size(), 5u);
}

// The bytes do not depend on how the source cuts the input into reads.
TEST(LzmaEncoder, OutputIndependentOfReadSizes) {
  std::string input = TextInput(60000, 3) + test::RandomBytes(5000, 8) + TextInput(60000, 3);
  for (bool fast : {false, true}) {
    std::string whole = Encode(input, Mode(fast, false), 0).stream;
    // The input is 125,000 bytes, so the pieces run from single bytes up to 0x1FFFC = 131,068,
    // which can take it all in one read. Match finding that depended on how much had arrived so
    // far would change the stream.
    for (uint32_t piece : {1u, 7u, 4096u, 0x1FFFCu}) {
      EXPECT_EQ(Encode(input, Mode(fast, false), piece).stream, whole) << "piece " << piece << " fast " << fast;
    }
  }
}

TEST(LzmaEncoder, StepsOfSixteenKiB) {
  // 16,384 bytes is exactly one step and must not cause a second, empty one. 100,000 bytes is a
  // little over six steps, and the test asks only for more than three.
  EXPECT_EQ(Encode(TextInput(16384, 1), Props()).blocks, 1u);
  EXPECT_GT(Encode(TextInput(100000, 1), Props()).blocks, 3u);
}

TEST(LzmaEncoder, CoderPropertiesBytes) {
  CLzmaEncoder enc;
  Props plain;
  plain.Add(kPropDictionarySize, CoderPropValue::UInt32(0x10000))
      .Add(kPropNumFastBytes, CoderPropValue::UInt32(128))
      .Add(kPropMatchFinder, CoderPropValue::Text(u"BT4"));
  ASSERT_TRUE(enc.SetCoderProperties(plain.ids.data(), plain.values.data(), 3).ok());
  io::StringSink sink;
  ASSERT_TRUE(enc.WriteCoderProperties(&sink));
  // lc, lp and pb are left at their defaults of 3, 0 and 2, giving (2 * 5 + 0) * 9 + 3 = 0x5D, and
  // the dictionary follows in little-endian order. Fast bytes and match finder leave no trace,
  // because a decoder does not need them.
  EXPECT_EQ(Hex(sink.bytes), "5D 00 00 01 00");

  CLzmaEncoder other;
  Props bits;
  bits.Add(kPropPosStateBits, CoderPropValue::UInt32(0))
      .Add(kPropLiteralPosBits, CoderPropValue::UInt32(4))
      .Add(kPropLiteralContextBits, CoderPropValue::UInt32(8))
      .Add(kPropDictionarySize, CoderPropValue::UInt32(0x12345678));
  ASSERT_TRUE(other.SetCoderProperties(bits.ids.data(), bits.values.data(), 4).ok());
  io::StringSink sink2;
  ASSERT_TRUE(other.WriteCoderProperties(&sink2));
  EXPECT_EQ(Hex(sink2.bytes), "2C 78 56 34 12");  // (0 * 5 + 4) * 9 + 8 = 44
}

TEST(LzmaEncoder, RejectedPropertiesStopTheSettings) {
  // Most numeric rows sit just outside an accepted range: the dictionary goes from 1 to
  // 0x40000000, fast bytes from 5 to 273, pb and lp up to 4, and lc up to 8. The others have the
  // wrong value type, a bad finder name or an unknown id.
  struct Case {
    const char* what;
    uint32_t id;
    CoderPropValue value;
  } cases[] = {
      {"dictionary 0", kPropDictionarySize, CoderPropValue::UInt32(0)},
      {"dictionary 0x40000001", kPropDictionarySize, CoderPropValue::UInt32(0x40000001)},
      {"dictionary as bool", kPropDictionarySize, CoderPropValue::Bool(true)},
      {"fast bytes 4", kPropNumFastBytes, CoderPropValue::UInt32(4)},
      {"fast bytes 274", kPropNumFastBytes, CoderPropValue::UInt32(274)},
      {"pb 5", kPropPosStateBits, CoderPropValue::UInt32(5)},
      {"lp 5", kPropLiteralPosBits, CoderPropValue::UInt32(5)},
      {"lc 9", kPropLiteralContextBits, CoderPropValue::UInt32(9)},
      {"match finder as number", kPropMatchFinder, CoderPropValue::UInt32(4)},
      {"BT5", kPropMatchFinder, CoderPropValue::Text(u"BT5")},
      {"BT1", kPropMatchFinder, CoderPropValue::Text(u"BT1")},
      {"HC3", kPropMatchFinder, CoderPropValue::Text(u"HC3")},
      {"BT4 and more", kPropMatchFinder, CoderPropValue::Text(u"BT4x")},
      {"BT", kPropMatchFinder, CoderPropValue::Text(u"BT")},
      {"empty name", kPropMatchFinder, CoderPropValue::Text(u"")},
      {"no name", kPropMatchFinder, CoderPropValue::Text(nullptr)},
      {"end marker as number", kPropEndMarker, CoderPropValue::UInt32(1)},
      {"unknown 0x453", 0x453, CoderPropValue::UInt32(1)},
  };
  for (const Case& c : cases) {
    CLzmaEncoder enc;
    // The first two entries stay applied, the one after the rejected entry is not looked at.
    Props p;
    // The bad entry is third of four. Rows that reuse an earlier id also show that a rejected
    // value does not overwrite the accepted one: "fast bytes 274" leaves 64 in place and "lc 9"
    // leaves 1.
    p.Add(kPropNumFastBytes, CoderPropValue::UInt32(64))
        .Add(kPropLiteralContextBits, CoderPropValue::UInt32(1))
        .Add(c.id, c.value)
        .Add(kPropPosStateBits, CoderPropValue::UInt32(0));
    EXPECT_EQ(enc.SetCoderProperties(p.ids.data(), p.values.data(), 4).code(), io::StatusCode::kUnsupported)
        << c.what;
    EXPECT_EQ(enc.NumFastBytes(), 64u) << c.what;
    EXPECT_EQ(enc.LiteralContextBits(), 1u) << c.what;
    // 2 is the default, so neither the 0 in the fourth entry nor the rejected 5 of the "pb 5" row
    // was stored.
    EXPECT_EQ(enc.PosStateBits(), 2u) << c.what;
  }
}

TEST(LzmaEncoder, AcceptedPropertiesAndDistTableSize) {
  // The table size is twice the smallest k for which 2^k reaches the dictionary size. 0x10000 is
  // 2^16 and gives 32, while one byte more needs k = 17 and gives 34; a dictionary of 1 gives 0.
  struct Case {
    uint32_t dictionary, distTableSize;
  } sizes[] = {{1, 0}, {2, 2}, {3, 4}, {0x10000, 32}, {0x10001, 34}, {0x400000, 44}, {0x20000001, 60}, {0x40000000, 60}};
  for (const Case& c : sizes) {
    CLzmaEncoder enc;
    CoderPropValue v = CoderPropValue::UInt32(c.dictionary);
    uint32_t id = kPropDictionarySize;
    ASSERT_TRUE(enc.SetCoderProperties(&id, &v, 1).ok());
    EXPECT_EQ(enc.DistTableSize(), c.distTableSize) << c.dictionary;
  }
  CLzmaEncoder enc;
  // An encoder with nothing set reports 44, the same as for a 4 MiB dictionary.
  EXPECT_EQ(enc.DistTableSize(), 44u);
  Props p;
  // The two thread properties must be accepted, though no effect of theirs is checked below.
  p.Add(kPropMatchFinder, CoderPropValue::Text(u"hC4"))
      .Add(kPropMultiThread, CoderPropValue::Bool(true))
      .Add(kPropNumThreads, CoderPropValue::UInt32(8))
      .Add(kPropMatchFinderCycles, CoderPropValue::UInt32(12345))
      .Add(kPropAlgorithm, CoderPropValue::UInt32(0))
      .Add(kPropEndMarker, CoderPropValue::Bool(true));
  ASSERT_TRUE(enc.SetCoderProperties(p.ids.data(), p.values.data(), 6).ok());
  EXPECT_FALSE(enc.MatchFinder().BinaryTreeMode());
  EXPECT_TRUE(enc.FastMode());
  EXPECT_TRUE(enc.WriteEndMarker());
  EXPECT_EQ(enc.MatchFinderCycles(), 12345u);
  // The encoder still holds the HC4 finder set above, so each name also has to replace an earlier
  // choice. The third character is the digit, so "Bt3" must give 3 hash bytes.
  for (const char16_t* name : {u"bt2", u"Bt3", u"bT4"}) {
    CoderPropValue v = CoderPropValue::Text(name);
    uint32_t id = kPropMatchFinder;
    ASSERT_TRUE(enc.SetCoderProperties(&id, &v, 1).ok());
    EXPECT_TRUE(enc.MatchFinder().BinaryTreeMode());
    EXPECT_EQ(enc.MatchFinder().HashBytes(), static_cast<uint32_t>(name[2] - u'0'));
  }
}

namespace {

// Accepts `limit` bytes, then refuses every write.
class FailingSink : public io::ByteSink {
 public:
  explicit FailingSink(size_t limit) : m_limit(limit) {}
  bool Write(const void*, size_t size) override {
    ++calls;
    // A write is taken whole or refused whole. With a limit of 3, a 5-byte write is refused and
    // `taken` stays 0, while `calls` still counts the attempt.
    if (taken + size > m_limit) return false;
    taken += size;
    return true;
  }
  size_t taken = 0;
  int calls = 0;

 private:
  size_t m_limit;
};

// Delivers `good` bytes, then reports a read failure.
class FailingSource : public io::ByteSource {
 public:
  // `good` must not exceed the data's size, since Read copies up to that position without checking
  // the length of m_data.
  FailingSource(std::string data, size_t good) : m_data(std::move(data)), m_good(good) {}
  int64_t Read(void* dest, size_t size) override {
    // At the limit the result is -1 and not 0, so the encoder cannot mistake the failure for a
    // normal end of input.
    if (m_pos >= m_good) return -1;
    // The read that reaches the limit is shortened and succeeds; only the next call fails. With
    // 40,000 good bytes, the encoder receives all of them before it sees the error.
    size_t got = std::min<size_t>(size, m_good - m_pos);
    std::copy_n(m_data.data() + m_pos, got, static_cast<char*>(dest));
    m_pos += got;
    return int64_t(got);
  }
  io::Status Failure() const override { return io::Damaged("the test's read failure"); }

 private:
  std::string m_data;
  size_t m_good, m_pos = 0;
};

}  // namespace

TEST(LzmaEncoder, FailuresReachTheCaller) {
  // Only the first case below uses this input. Its output has to overflow a buffer so that a write
  // is refused while encoding is still under way, not just at the final flush.
  std::string input = test::RandomBytes(1300000, 5);  // incompressible: more than one output buffer
  {
    CLzmaEncoder enc;
    io::MemorySource source(input);
    FailingSink sink(0);
    EXPECT_EQ(enc.Code(&source, &sink).code(), io::StatusCode::kWriteFailed);
    EXPECT_EQ(sink.calls, 1);  // stopped at the first refused write
  }
  {
    CLzmaEncoder enc;
    io::MemorySource source("some text");
    FailingSink sink(3);
    EXPECT_EQ(enc.Code(&source, &sink).code(), io::StatusCode::kWriteFailed);  // refused at the final flush
  }
  {
    CLzmaEncoder enc;
    FailingSource source(TextInput(100000, 2), 40000);
    io::StringSink sink;
    // The detail text is compared, not just the code, so Code must pass on the source's own
    // Failure and not replace it with a general read error.
    EXPECT_EQ(enc.Code(&source, &sink).detail(), "the test's read failure");
  }
  {
    // Hash arrays too large for the history: out of memory before anything is written.
    CLzmaEncoder enc;
    // This is the largest dictionary the property check accepts, so setting it succeeds and the
    // failure can only come from Code.
    CoderPropValue v = CoderPropValue::UInt32(0x40000000);
    uint32_t id = kPropDictionarySize;
    ASSERT_TRUE(enc.SetCoderProperties(&id, &v, 1).ok());
    io::MemorySource source("abc");
    FailingSink sink(0);
    // The sink refuses everything, so any attempt to write would have given kWriteFailed. This
    // code, together with zero calls, shows that allocation fails before output starts.
    EXPECT_EQ(enc.Code(&source, &sink).code(), io::StatusCode::kUnsupported);
    EXPECT_EQ(sink.calls, 0);
  }
}

// Many small inputs (down to one byte, where both parsers meet the end at once) under settings
// drawn at random, all checked by the oracle in one run.
TEST(LzmaEncoder, OracleDecodesSmallInputsUnderRandomSettings) {
  static const char16_t* const kFinders[] = {u"BT2", u"BT3", u"BT4", u"HC4"};
  uint32_t x = 12345;
  // The low bits of such a generator repeat after a short period, so they are shifted out before
  // the remainder is taken. `range` must not be zero.
  auto next = [&x](uint32_t range) {
    x = x * 1103515245u + 12345u;
    return (x >> 8) % range;
  };
  std::vector<OracleCase> cases;
  for (int i = 0; i < 150; ++i) {
    // The first eight inputs have 0 to 7 bytes, covering the shortest cases one by one; the rest
    // have 0 to 5,999.
    const size_t size = i < 8 ? static_cast<size_t>(i) : next(6000);
    std::string input = test::RandomBytes(size, 100 + i);
    // One to six different letters make matches plentiful even in short inputs. An alphabet of 1
    // turns the whole input into a run of 'a'.
    const uint32_t alphabet = 1 + next(6);
    for (char& c : input) c = static_cast<char>('a' + static_cast<uint8_t>(c) % alphabet);
    Props p;
    // The draws happen in the order written, so adding, removing or moving a next() call changes
    // every later case. Fast bytes come out as 5 to 273 and the dictionary as 2^8 to 2^17, so many
    // inputs are longer than their window.
    p.Add(kPropMatchFinder, CoderPropValue::Text(kFinders[next(4)]))
        .Add(kPropAlgorithm, CoderPropValue::UInt32(next(2)))
        .Add(kPropNumFastBytes, CoderPropValue::UInt32(5 + next(269)))
        .Add(kPropDictionarySize, CoderPropValue::UInt32(1u << (8 + next(10))))
        .Add(kPropLiteralContextBits, CoderPropValue::UInt32(next(5)))
        .Add(kPropPosStateBits, CoderPropValue::UInt32(next(5)))
        .Add(kPropEndMarker, CoderPropValue::Bool(next(2) == 1));
    Encoded e = Encode(input, p);
    ASSERT_TRUE(e.result.ok()) << i;
    cases.push_back({"small" + std::to_string(i), e.aloneFile, input});
  }
  EXPECT_EQ(OracleFailures(cases), "");
}

// A second Code call on the same object encodes its new input from the start, as a fresh object would.
TEST(LzmaEncoder, SecondCodeCallStartsAfresh) {
  // The second input ends with text from the same seed as the first. History left over from the
  // first call could offer matches for it and change the bytes.
  const std::string first = TextInput(40000, 1), second = BinaryInput(30000, 2) + TextInput(20000, 1);
  for (bool fast : {false, true}) {
    Props p = Mode(fast, false);
    CLzmaEncoder enc;
    // Properties are set once and must survive the first Code call, while the coding state must
    // not.
    ASSERT_TRUE(enc.SetCoderProperties(p.ids.data(), p.values.data(), 2).ok());
    io::MemorySource a(first), b(second);
    io::StringSink sinkA, sinkB;
    ASSERT_TRUE(enc.Code(&a, &sinkA).ok());
    ASSERT_TRUE(enc.Code(&b, &sinkB).ok());
    EXPECT_EQ(sinkA.bytes, Encode(first, p).stream);
    EXPECT_EQ(sinkB.bytes, Encode(second, p).stream);
  }
}
