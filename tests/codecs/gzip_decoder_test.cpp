/*
 * Compressed input is built in a temporary directory or by hand, decoded from memory, and checked
 * by status and, where it should succeed, by the plain text. It comes from the system's gzip and
 * zip, Python's zlib, a script for the old zip methods, and a bit writer for unusual or broken
 * deflate streams. DecodeString runs a new decoder for one input, and DecodeFile passes it the
 * bytes of a file. The tests for progress, stopping and zips without data hold their own decoder,
 * because they set a callback, query its state or use it twice.
 */
#include "codecs/gzip_decoder.h"

#include <gtest/gtest.h>

#include <functional>

#include "platform/fs.h"
#include "tests/formats/reader_test_util.h"
#include "tests/support/damage.h"

using namespace kestrel;
using codecs::CGzipZipDecoder;
using io::StatusCode;
using test::Quote;

namespace {

// The bytes are kept along with the status, so after a failure data can hold what was written
// before the error.
struct Decoded {
  StatusCode result;
  std::string data;
};

Decoded DecodeString(const std::string& input) {
  CGzipZipDecoder d;
  io::MemorySource src(input);
  io::StringSink sink;
  io::Status r = d.Decode(src, sink);
  return {r.code(), sink.bytes};
}

Decoded DecodeFile(const std::string& path) { return DecodeString(test::ReadFile(path)); }

// Method and input name form the file name, so the zips a test makes in one directory do not
// overwrite each other.
std::string LegacyZip(const test::TempDir& dir, const std::string& method, const std::string& input) {
  std::string zip = dir / (method + "-" + fs::FileName(input) + ".zip");
  auto r = test::Run(test::SystemPython() + " " + Quote(test::SourceRoot() + "/tests/fixtures/legacy_zip.py") + " " +
                     method + " " + Quote(input) + " " + Quote(zip));
  // An ASSERT would not compile here, since it returns without a value and this function returns a
  // string.
  EXPECT_EQ(r.exitCode, 0) << r.out;
  return zip;
}

// Least-significant-first bit writer for hand-made deflate streams.
struct Bits {
  std::string out;
  uint32_t acc = 0;
  int n = 0;
  // Fills each byte from its lowest bit. Put(1, 1) followed by Put(2, 2) adds the bits 1, 0, 1 and
  // leaves acc at 5.
  void Put(uint32_t v, int count) {
    for (int i = 0; i < count; ++i) {
      acc |= ((v >> i) & 1) << n;
      if (++n == 8) {
        out += char(acc);
        acc = n = 0;
      }
    }
  }
  // Huffman codes go most significant bit first.
  void Code(uint32_t code, int len) {
    // Sends the code one bit at a time from the top, since Put alone would reverse it: Code(2, 2)
    // writes 1 and then 0.
    for (int i = len - 1; i >= 0; --i) Put((code >> i) & 1, 1);
  }
  std::string Done() {
    // The unused high bits of the last byte stay zero.
    if (n) out += char(acc);
    acc = n = 0;
    return out;
  }
};

// Wraps raw deflate data as a gzip member whose trailer matches `expected`.
std::string GzipWrap(const std::string& deflate, const std::string& expected) {
  test::TempDir dir;
  test::WriteFile(dir / "plain", expected);
  // CRC-32 from python's zlib, an oracle independent of the decoder.
  auto r =
      test::Run(test::SystemPython() + " -c 'import zlib,sys; print(zlib.crc32(open(sys.argv[1],\"rb\").read()))' " +
                Quote(dir / "plain"));
  uint32_t crc = static_cast<uint32_t>(std::stoul(r.out));
  // The header contains zero bytes, so its length of 10 must be given; otherwise the string would
  // end after the third byte. The flag byte is 0, and the deflate data follows directly.
  std::string g("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);
  g += deflate;
  // The trailer is the CRC and then the length of the plain text, each as four bytes with the
  // lowest first.
  for (uint32_t v : {crc, static_cast<uint32_t>(expected.size())})
    for (int i = 0; i < 4; ++i) g += char((v >> (8 * i)) & 0xFF);
  return g;
}

// A dynamic block header whose code-length code gives symbols 0..15 four bits each.
void DynamicHeader(Bits& b, const std::vector<uint8_t>& lit, const std::vector<uint8_t>& dist) {
  // Deflate stores these counts less their minimum: 258 literal and length codes are sent as 1,
  // and one distance code as 0. lit must therefore have at least 257 entries and dist at least
  // one.
  b.Put(static_cast<uint32_t>(lit.size() - 257), 5);
  b.Put(static_cast<uint32_t>(dist.size() - 1), 5);
  b.Put(19 - 4, 4);
  // Deflate fixes this order for the lengths of the code-length code; another order would give the
  // lengths to the wrong symbols.
  static const int order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  // Sixteen codes of four bits fill the code space exactly, and canonical numbering makes the code
  // of each length equal to the length itself. The loops below can so write l directly. The repeat
  // symbols 16 to 18 get no code.
  for (int sym : order) b.Put(sym < 16 ? 4 : 0, 3);
  for (uint8_t l : lit) b.Code(l, 4);
  for (uint8_t l : dist) b.Code(l, 4);
}

}  // namespace

TEST(GzipDecoder, GzipLevelsMatchGzip) {
  test::TempDir dir;
  std::string plain = test::MixedContent(1200000, 7);  // several laps of the output ring
  test::WriteFile(dir / "plain", plain);
  for (int level = 1; level <= 9; ++level) {
    std::string gz = dir / ("l" + std::to_string(level) + ".gz");
    ASSERT_EQ(test::Run("gzip -" + std::to_string(level) + " -c " + Quote(dir / "plain") + " > " + Quote(gz)).exitCode,
              0);
    Decoded d = DecodeFile(gz);
    ASSERT_EQ(d.result, StatusCode::kOk) << level;
    EXPECT_TRUE(d.data == plain) << level;
    // Takes the path instead of the bytes and must report the size without a decode by the caller.
    EXPECT_EQ(CGzipZipDecoder().GetDecodedSize(gz), plain.size()) << level;
  }
}

TEST(GzipDecoder, ZlibStrategiesAndHeaderFieldsMatch) {
  test::TempDir dir;
  std::string plain = test::MixedContent(120000, 3);
  test::WriteFile(dir / "plain", plain);
  // Every header field set (FEXTRA, FNAME, FCOMMENT, FHCRC), and each zlib strategy and level 0.
  const char* script = R"PY(
import sys, zlib, struct
data = open(sys.argv[1], 'rb').read()
out = sys.argv[2]
def member(level, strategy, flags):
    c = zlib.compressobj(level, zlib.DEFLATED, -15, 8, strategy)
    body = c.compress(data) + c.flush()
    h = bytes([0x1f, 0x8b, 8, flags]) + struct.pack('<I', 1700000000) + bytes([0, 3])
    if flags & 4: h += struct.pack('<H', 6) + b'AB\x02\x00xy'
    if flags & 8: h += b'name.txt\x00'
    if flags & 16: h += b'a comment\x00'
    if flags & 2: h += struct.pack('<H', zlib.crc32(h) & 0xFFFF)
    return h + body + struct.pack('<II', zlib.crc32(data), len(data) & 0xFFFFFFFF)
cases = [(6, zlib.Z_DEFAULT_STRATEGY, 30), (9, zlib.Z_FILTERED, 2), (6, zlib.Z_HUFFMAN_ONLY, 8),
         (6, zlib.Z_RLE, 16), (6, zlib.Z_FIXED, 4), (0, zlib.Z_DEFAULT_STRATEGY, 0)]
for i, (lv, st, fl) in enumerate(cases):
    open('%s.%d.gz' % (out, i), 'wb').write(member(lv, st, fl))
)PY";
  test::WriteFile(dir / "make.py", script);
  ASSERT_EQ(test::Run(test::SystemPython() + " " + Quote(dir / "make.py") + " " + Quote(dir / "plain") + " " +
                      Quote(dir / "z"))
                .exitCode,
            0);
  // The index follows the script's list of cases. Number 0 has flags 30 = 2 + 4 + 8 + 16, all four
  // optional fields at once, and number 5 is level 0, which gives stored blocks.
  for (int i = 0; i < 6; ++i) {
    std::string gz = dir / ("z." + std::to_string(i) + ".gz");
    ASSERT_EQ(test::Run("gzip -t " + Quote(gz)).exitCode, 0) << i;  // the fixture itself is sound
    Decoded d = DecodeString(test::ReadFile(gz));
    EXPECT_EQ(d.result, StatusCode::kOk) << i;
    EXPECT_TRUE(d.data == plain) << i;
  }
  // A header CRC that does not match is refused.
  std::string bad = test::ReadFile(dir / "z.1.gz");
  // Member 1 has only the header CRC flag set, so the CRC follows the 10 fixed bytes directly and
  // byte 10 is its low half.
  bad[10] ^= 1;
  EXPECT_EQ(DecodeString(bad).result, StatusCode::kDamaged);
}

TEST(GzipDecoder, ConcatenatedMembersDecodeWhole) {
  test::TempDir dir;
  test::WriteFile(dir / "a", test::MixedContent(70000, 1));
  // An empty member in the middle must not be taken for the end of the input.
  test::WriteFile(dir / "b", "");
  test::WriteFile(dir / "c", test::MixedContent(5000, 2));
  ASSERT_EQ(test::Run("cd " + Quote(dir.path()) +
                      " && (gzip -c a; gzip -c b; gzip -1 -c c) > all.gz && gzip -dc all.gz > want")
                .exitCode,
            0);
  Decoded d = DecodeString(test::ReadFile(dir / "all.gz"));
  EXPECT_EQ(d.result, StatusCode::kOk);
  EXPECT_TRUE(d.data == test::ReadFile(dir / "want"));
  // Trailing zeros after the last member (tape padding) are ignored, as gzip -d does.
  d = DecodeString(test::ReadFile(dir / "all.gz") + std::string(512, '\0'));
  EXPECT_EQ(d.result, StatusCode::kOk);
  // 70000 + 0 + 5000 bytes; the 512 zeros add nothing.
  EXPECT_EQ(d.data.size(), 75000u);
}

TEST(GzipDecoder, ZipFirstEntryEveryWayZipWritesIt) {
  test::TempDir dir;
  std::string first = test::MixedContent(90000, 11);
  test::WriteFile(dir / "first.txt", first);
  test::WriteFile(dir / "second.txt", "second entry");
  // The old t.zip has to go first, because zip adds to an existing archive instead of starting a
  // new one.
  auto zip = [&](const std::string& args) {
    return test::Run("cd " + Quote(dir.path()) + " && rm -f t.zip && " + args).exitCode;
  };
  // In the streamed case zip reads from a pipe and cannot know CRC and sizes when it writes the
  // local header, so they follow the data. In the stub case 3000 foreign bytes come first, and the
  // entry does not start at offset 0.
  struct Case {
    const char* name;
    const char* command;
  } cases[] = {
      {"stored", "zip -q -0 t.zip first.txt second.txt"},
      {"deflated", "zip -q -9 t.zip first.txt second.txt"},
      {"streamed with a data descriptor", "cat first.txt | zip -q -9 t.zip -"},
      {"behind a stub", "zip -q -6 z.zip first.txt && (head -c 3000 /bin/true; cat z.zip) > t.zip && rm z.zip"},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(zip(c.command), 0) << c.name;
    Decoded d = DecodeFile(dir / "t.zip");
    EXPECT_EQ(d.result, StatusCode::kOk) << c.name;
    // The second entry must not appear in the output; only the first one is decoded.
    EXPECT_TRUE(d.data == first) << c.name;
  }
}

TEST(GzipDecoder, LegacyMethodsRoundTrip) {
  test::TempDir dir;
  // Text for long matches and follower sets; letters from a small alphabet fill the shrink table.
  std::string text = test::MixedContent(40000, 5);
  std::string letters = test::RandomBytes(60000, 9);
  // The random bytes are reduced to the seven letters a to g.
  for (auto& c : letters) c = char('a' + static_cast<uint8_t>(c) % 7);
  test::WriteFile(dir / "text", text);
  test::WriteFile(dir / "letters", letters);
  const char* methods[] = {"shrink",  "shrink-clear", "reduce1",    "reduce2",        "reduce3",
                           "reduce4", "implode-4k",   "implode-8k", "implode-4k-lit", "implode-8k-lit"};
  for (const char* method : methods) {
    for (const char* name : {"text", "letters"}) {
      std::string zip = LegacyZip(dir, method, dir / name);
      std::string label = std::string(method) + " " + name;
      // unzip is built without unreduce; the other fixtures are checked by it first.
      if (std::string(method).rfind("reduce", 0) != 0) {
        // The exit code of the pipe is that of cmp, so this also fails when unzip writes too
        // little.
        ASSERT_EQ(test::Run("unzip -p " + Quote(zip) + " | cmp - " + Quote(dir / name)).exitCode, 0) << label;
      }
      Decoded d = DecodeFile(zip);
      ASSERT_EQ(d.result, StatusCode::kOk) << label;
      EXPECT_TRUE(d.data == test::ReadFile(dir / name)) << label;
    }
  }
}

TEST(GzipDecoder, DeflateEdgeCases) {
  struct Case {
    const char* name;
    std::function<std::string()> stream;
    const char* expected;  // nullptr: a data error
  };
  std::vector<uint8_t> lit(257, 0);
  const std::vector<Case> cases = {
      {"single distance code of length 1",
       [] {
         Bits b;
         // The first bit marks the last block, and the next two give the type: 2 is a block with
         // its own Huffman codes.
         b.Put(1, 1), b.Put(2, 2);
         std::vector<uint8_t> l(258, 0);
         l['A'] = l['B'] = l[256] = l[257] = 2;  // codes 00 A, 01 B, 10 end, 11 length 3
         DynamicHeader(b, l, {1});
         // A, B, then length 3 with the one-bit distance code for distance 1, which repeats the B
         // three times, and the end code. Source and target of the copy overlap, so it has to go
         // byte by byte in effect.
         b.Code(0, 2), b.Code(1, 2), b.Code(3, 2), b.Code(0, 1), b.Code(2, 2);
         return b.Done();
       },
       "ABBBB"},
      {"no distance codes at all",
       [] {
         Bits b;
         b.Put(1, 1), b.Put(2, 2);
         std::vector<uint8_t> l(257, 0);
         l['A'] = 1, l['B'] = 2, l[256] = 2;  // 0 A, 10 B, 11 end
         // A single distance length of 0 is how deflate says that the block has literals only, so
         // the empty distance code must be accepted.
         DynamicHeader(b, l, {0});
         // 0, 10, 10, 0 and 11 read as A, B, B, A and the end.
         b.Code(0, 1), b.Code(2, 2), b.Code(2, 2), b.Code(0, 1), b.Code(3, 2);
         return b.Done();
       },
       "ABBA"},
      {"reserved block type 3",
       [] {
         Bits b;
         b.Put(1, 1), b.Put(3, 2);
         return b.Done() + std::string(8, '\0');
       },
       nullptr},
      {"stored block with a bad NLEN",
       [] {
         // The literal is split in two because the hex escape would otherwise take in the letters
         // abc as further digits. The length of 8 is needed for the zero byte inside.
         return std::string(
             "\x01\x03\x00\xfb\xff"
             "abc",
             8);
       },  // NLEN should be FC FF
       nullptr},
      {"distance before the start",
       [] {
         Bits b;
         b.Put(1, 1), b.Put(1, 2);
         // The fixed code gives literals 0 to 143 eight bits each, counting up from 0x30.
         b.Code(0x30 + 'A', 8);  // fixed literal A
         b.Code(1, 7);           // length 3
         b.Code(1, 5);           // distance 2: one byte before the start
         b.Code(0, 7);
         return b.Done();
       },
       nullptr},
      {"over-subscribed code",
       [] {
         Bits b;
         b.Put(1, 1), b.Put(2, 2);
         std::vector<uint8_t> l(257, 0);
         // Three one-bit codes need 3/2 of the code space, more than there is.
         l['A'] = l['B'] = l[256] = 1;
         DynamicHeader(b, l, {1});
         b.Code(0, 1), b.Code(1, 1);
         return b.Done();
       },
       nullptr},
      {"incomplete literal code",
       [] {
         Bits b;
         b.Put(1, 1), b.Put(2, 2);
         std::vector<uint8_t> l(257, 0);
         // Three two-bit codes take 00, 01 and 10 and leave 11 without a symbol.
         l['A'] = l['B'] = l[256] = 2;
         DynamicHeader(b, l, {1});
         b.Code(0, 2), b.Code(2, 2);
         return b.Done();
       },
       nullptr},
  };
  for (const auto& c : cases) {
    std::string expected = c.expected ? c.expected : "";
    Decoded d = DecodeString(GzipWrap(c.stream(), expected));
    if (c.expected) {
      EXPECT_EQ(d.result, StatusCode::kOk) << c.name;
      EXPECT_EQ(d.data, expected) << c.name;
    } else {
      EXPECT_EQ(d.result, StatusCode::kDamaged) << c.name;
    }
  }
}

TEST(GzipDecoder, RefusesWhatItCannotDecode) {
  test::TempDir dir;
  test::WriteFile(dir / "f.txt", "secret text secret text");
  ASSERT_EQ(test::Run("cd " + Quote(dir.path()) + " && zip -q -P pw enc.zip f.txt && zip -q plain.zip f.txt").exitCode,
            0);
  // Byte 8 is the low byte of the method in the first local header. The copy of the method in the
  // central directory keeps its old value.
  std::string method9 = test::ReadFile(dir / "plain.zip");
  method9[8] = 9;  // deflate64, not decoded here

  // Input that is readable but of no supported kind gives kUnsupported, while an empty input
  // counts as damaged.
  struct Case {
    const char* name;
    std::string input;
    StatusCode result;
  } cases[] = {
      {"encrypted entry", test::ReadFile(dir / "enc.zip"), StatusCode::kUnsupported},
      {"unknown method", method9, StatusCode::kUnsupported},
      {"gzip method other than deflate", std::string("\x1f\x8b\x07\x00\0\0\0\0\0\x03xyz", 13),
       StatusCode::kUnsupported},
      {"no signature anywhere", "plain text, no archive", StatusCode::kUnsupported},
      {"empty input", "", StatusCode::kDamaged},
  };
  for (const auto& c : cases) EXPECT_EQ(DecodeString(c.input).result, c.result) << c.name;
  io::Status missing;
  // A size of 0 could also mean an empty file, so the failure is told through the status argument.
  EXPECT_EQ(CGzipZipDecoder().GetDecodedSize(dir / "missing.gz", &missing), 0u);
  EXPECT_EQ(missing.code(), StatusCode::kUnsupported);
}

// A central directory record or a span marker: nothing to decode, nothing written.
TEST(GzipDecoder, ZipWithNothingToDecode) {
  for (std::string start : {"PK\x01\x02", "PK00"}) {
    CGzipZipDecoder d;
    std::string input = start + std::string(40, '\0');
    io::MemorySource src(input);
    io::CountingSink sink;
    EXPECT_TRUE(d.Decode(src, sink).ok());
    // Decode succeeds with no output here, just as it would for an empty file; this query tells
    // the two apart.
    EXPECT_TRUE(d.NothingToDecode());
    EXPECT_EQ(sink.count, 0u);
  }
}

TEST(GzipDecoder, TruncatedAndCorruptedInputFailsCleanly) {
  test::TempDir dir;
  std::string plain = test::MixedContent(50000, 21);
  test::WriteFile(dir / "plain", plain);
  // The gzip file must stay at index 0, since the loop below applies the stricter rule for cuts to
  // that index.
  std::vector<std::string> inputs;
  ASSERT_EQ(test::Run("gzip -9 -c " + Quote(dir / "plain") + " > " + Quote(dir / "p.gz")).exitCode, 0);
  inputs.push_back(test::ReadFile(dir / "p.gz"));
  for (const char* m : {"shrink-clear", "reduce3", "implode-8k-lit"})
    inputs.push_back(test::ReadFile(LegacyZip(dir, m, dir / "plain")));
  for (size_t i = 0; i < inputs.size(); ++i) {
    // Any cut of a gzip file fails (the trailer's CRC and size are checked); a zip's entry may
    // lie whole before a cut in its central directory. A flipped byte either fails or (in a
    // field nothing reads) changes nothing.
    for (const test::DamagedCopy& copy : test::DamagedCopies(inputs[i], 150)) {
      Decoded d = DecodeString(copy.bytes);
      // rfind with position 0 tests whether the label starts with "cut".
      if (i == 0 && copy.label.rfind("cut", 0) == 0) {
        EXPECT_NE(d.result, StatusCode::kOk) << copy.label;
      } else if (d.result == StatusCode::kOk) {
        EXPECT_TRUE(d.data == plain) << i << ", " << copy.label;
      }
    }
  }
}

namespace {
// Half a megabyte of text and twenty of one letter: many input refills, many output rings.
std::string ProgressInput(std::string* plain) {
  test::TempDir dir;
  *plain = test::MixedContent(400000, 4) + std::string(20000000, 'z');
  test::WriteFile(dir / "plain", *plain);
  EXPECT_EQ(test::Run("gzip -c " + Quote(dir / "plain") + " > " + Quote(dir / "p.gz")).exitCode, 0);
  return test::ReadFile(dir / "p.gz");
}
}  // namespace

TEST(GzipDecoder, ReportsEveryInputByte) {
  // plain is declared first and so already exists when its address is passed in the same
  // statement.
  std::string plain, packed = ProgressInput(&plain);
  uint64_t reported = 0;
  CGzipZipDecoder d;
  // The callback gets the bytes read since the last call, not a running total, and returns true to
  // go on. The sum must therefore equal the packed size exactly.
  d.SetProgressDialog([&](uint64_t n) {
    reported += n;
    return true;
  });
  io::MemorySource whole(packed);
  io::CountingSink all;
  ASSERT_TRUE(d.Decode(whole, all).ok());
  EXPECT_EQ(reported, packed.size());
  EXPECT_EQ(all.count, plain.size());
}

// A stop mid-way ends the decode as stopped soon after; the same object then decodes the next
// input from a clean state.
TEST(GzipDecoder, StopsPromptlyAndStartsCleanAfterwards) {
  std::string plain, packed = ProgressInput(&plain);
  CGzipZipDecoder d;
  for (int stopAfter : {0, 3, 40}) {
    int calls = 0;
    // Agrees stopAfter times and then refuses; with 0 the very first call refuses. The input must
    // be large enough for more than 40 reports, or the last round would finish normally.
    d.SetProgressDialog([&](uint64_t) { return ++calls <= stopAfter; });
    io::MemorySource src(packed);
    io::CountingSink out;
    EXPECT_EQ(d.Decode(src, out).code(), StatusCode::kStopped) << stopAfter;
    // Leaves room for the refusing call and at most one more after it.
    EXPECT_LE(calls, stopAfter + 2) << stopAfter;
    EXPECT_LT(d.OutputCount(), plain.size()) << stopAfter;
  }
  // The last callback refers to calls and stopAfter, which ended with the loop, so it must be
  // removed before this decoder runs again.
  d.SetProgressDialog({});
  io::MemorySource again(packed);
  io::CountingSink out;
  EXPECT_TRUE(d.Decode(again, out).ok());
  EXPECT_EQ(out.count, plain.size());
}
