// Decompression bombs: a member that declares a huge size over a few bytes of input stops as
// damaged once its input is spent, in every decoder family, so work and output follow the input.
#include <bzlib.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <functional>

#include "codecs/bz2_stream.h"
#include "codecs/compress_z_decoder.h"
#include "codecs/gzip_decoder.h"
#include "codecs/lzh_decoder.h"
#include "codecs/lzma_decoder.h"
#include "codecs/ppmd_decoder.h"
#include "codecs/zlib_source.h"
#include "tests/codecs/lzh_stream_writer.h"
#include "tests/support/reader_run.h"
#include "tests/support/test_support.h"

namespace kestrel::codecs {
namespace {

constexpr uint64_t kDeclared = 0xFFFFFFF0ull;  // about 4 GiB
constexpr uint64_t kCap = 16u << 20;           // far above what a few bytes may honestly make

std::string Zeros(size_t n) { return std::string(n, '\0'); }

std::string DeflateRaw(const std::string& data) {
  z_stream zs{};
  deflateInit2(&zs, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&zs, data.size()), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = uInt(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = uInt(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

std::string Bzip2(const std::string& data) {
  std::string out(data.size() / 100 + 1000, '\0');
  unsigned len = unsigned(out.size());
  BZ2_bzBuffToBuffCompress(out.data(), &len, const_cast<char*>(data.data()), unsigned(data.size()), 9, 0, 0);
  out.resize(len);
  return out;
}

void PutLe(std::string& s, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) s += char((v >> (8 * i)) & 0xFF);
}

// A zip local header whose entry declares about 4 GiB over `data`.
std::string ZipEntry(int method, const std::string& data, uint16_t flags = 0) {
  std::string z = "PK\x03\x04";
  PutLe(z, 20, 2);
  PutLe(z, flags, 2);
  PutLe(z, method, 2);
  PutLe(z, 0, 4);
  PutLe(z, 0, 4);  // CRC
  PutLe(z, data.size(), 4);
  PutLe(z, kDeclared, 4);
  PutLe(z, 1, 2);
  PutLe(z, 0, 2);
  return z + "x" + data;
}

// A token stream in one block whose count of 0 never ends it (zoo: the most a count says, as
// its 0 is the end mark).
std::string EndlessBlock(std::vector<test::LzToken> tokens, unsigned positionBits = 4, unsigned positionSymbols = 14,
                         bool zoo = false) {
  test::BlockOptions o;
  o.blockCount = zoo ? 65535 : 0;
  o.positionCountBits = positionBits;
  o.positionSymbols = positionSymbols;
  return test::EncodeBlocks({tokens}, o);
}

struct Outcome {
  io::Status status;
  uint64_t output = 0;
};

Outcome Pull(io::ByteSource& source) {
  test::CappedSink sink(kCap);
  io::Status s = io::Copy(source, sink);
  return {s, sink.count};
}

struct BombCase {
  const char* name;
  std::function<Outcome()> run;
  bool declaresSize = true;  // .Z declares none: its output only has to stay bounded
};

Outcome Lzh(const LzhStreamFormat& format, const std::string& stream) {
  io::MemorySource src(stream);
  test::CappedSink sink(kCap);
  CLzhDecoder decoder(format);
  io::Status s = decoder.Decode(src, stream.size(), sink, kDeclared);
  // A zoo stream may end at its end mark before the size: the reader calls that damaged.
  if (s.ok() && decoder.Produced() != kDeclared) s = io::Damaged("short");
  return {s, std::max(sink.count, decoder.Produced())};  // a failure drops the last window
}

Outcome GzipZip(const std::string& bytes) {
  io::MemorySource src(bytes);
  test::CappedSink sink(kCap);
  CGzipZipDecoder decoder;
  io::Status s = decoder.Decode(src, sink);
  return {s, sink.count};
}

std::vector<BombCase> Cases() {
  const std::string noise = test::RandomBytes(24, 47);
  const std::string zerosDeflated = DeflateRaw(Zeros(4u << 20)).substr(0, 40);
  std::vector<BombCase> v;
  // LZH family: single-value tables make codes of no bits; two one-bit codes make fill bytes count.
  for (auto [label, format] : {std::pair{"lzh", LzhFormatForMethod('5')}, std::pair{"arj", ArjStreamFormat()},
                               std::pair{"zoo", ZooLh5StreamFormat()}}) {
    const unsigned posSymbols = format.positionSymbols, bits = format.positionCountBits;
    const bool zoo = format.endOnZeroBlock;
    for (auto tokens : {std::vector{test::Lit('A')}, std::vector{test::Lit('A'), test::Lit('B')},
                        std::vector{test::Lit('A'), test::Match(256, 0)}})
      v.push_back({label, [=] { return Lzh(format, EndlessBlock(tokens, bits, posSymbols, zoo)); }});
  }
  // A match before the first byte with no bits: LZH lets it pass without output, forever.
  v.push_back({"lzh, bitless match before the start",
               [] { return Lzh(LzhFormatForMethod('5'), EndlessBlock({test::Match(3, 0)})); }});
  v.push_back({"lzh, noise", [=] { return Lzh(LzhFormatForMethod('7'), noise); }});

  v.push_back({"zip deflate", [=] { return GzipZip(ZipEntry(8, zerosDeflated)); }});
  v.push_back({"gzip", [=] { return GzipZip(std::string("\x1f\x8b\x08\0\0\0\0\0\0\x03", 10) + zerosDeflated); }});
  for (int method : {1, 2, 5, 6})
    for (uint16_t flags : {0, 6})
      v.push_back({"zip legacy method", [=] { return GzipZip(ZipEntry(method, noise, flags)); }});
  v.push_back({"inflate through zlib", [=] {
                 io::MemorySource packed(zerosDeflated);
                 InflateSource source(packed, InflateSource::Framing::kRaw);
                 return Pull(source);
               }});
  v.push_back({"bzip2 through the library", [] {
                 std::string cut = Bzip2(Zeros(4u << 20));
                 cut.resize(cut.size() / 2);
                 io::MemorySource packed(cut);
                 Bzip2Source source(packed);
                 return Pull(source);
               }});
  v.push_back({"lzma", [=] {
                 const uint8_t props[5] = {0x5D, 0, 0, 0x10, 0};
                 CLzmaDecoder decoder;
                 decoder.SetProperties(props, 5);
                 std::string packed = std::string(1, '\0') + noise;
                 io::MemorySource src(packed);
                 decoder.Init(src, kDeclared);
                 return Pull(decoder);
               }});
  v.push_back({"ppmd", [=] {
                 const uint8_t props[5] = {6, 0, 0, 0, 1};
                 CPpmdDecoder decoder;
                 decoder.SetCoderProperties(props, 5);
                 std::string packed = std::string(1, '\0') + noise;
                 io::MemorySource src(packed);
                 decoder.Start(src, packed.size(), kDeclared);
                 return Pull(decoder);
               }});
  v.push_back({".Z",
               [=] {
                 std::string z = std::string("\x1f\x9d\x90", 3) + noise;
                 io::MemorySource src(z);
                 test::CappedSink sink(kCap);
                 io::Status s = CCompressZDecoder().Decode(src, sink);
                 return Outcome{s, sink.count};
               },
               false});
  return v;
}

TEST(BoundedWork, AHugeDeclaredSizeOverAFewBytesStopsAsDamaged) {
  for (const BombCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    Outcome o = c.run();
    EXPECT_LT(o.output, kCap);
    if (c.declaresSize) {
      EXPECT_TRUE(o.status.IsDataFault()) << io::CodeName(o.status.code()) << " " << o.status.detail();
    }
  }
}

// Codes without bits are legal for as many codes as a block counts: a run of one byte in
// blocks of 65,535 single-value codes decodes whole.
TEST(BoundedWork, LongBitlessBlocksWithinTheirCountStillDecode) {
  std::vector<test::LzToken> tokens(65535 * 3, test::Match(257, 0));
  tokens.insert(tokens.begin(), test::Lit('z'));
  test::BlockOptions o;
  std::string stream = test::EncodeBlocks({tokens}, o);
  io::MemorySource src(stream);
  io::CountingSink sink;
  CLzhDecoder decoder(LzhFormatForMethod('5'));
  const uint64_t size = 1 + 65535ull * 3 * 257;
  io::Status s = decoder.Decode(src, stream.size(), sink, size);
  EXPECT_TRUE(s.ok()) << s.detail();
  EXPECT_EQ(sink.count, size);
}

}  // namespace
}  // namespace kestrel::codecs
