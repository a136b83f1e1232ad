// The pull sources over zlib and libbz2, fed by the gzip, bzip2 and pbzip2 tools and by python's
// zlib (raw and zlib-wrapped deflate).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>

#include "codecs/bz2_stream.h"
#include "codecs/zlib_source.h"
#include "tests/codecs/oracle_util.h"
#include "tests/formats/reader_test_util.h"
#include "tests/support/damage.h"

using namespace kestrel;
using codecs::Bzip2Source;
using codecs::InflateSource;
using test::Quote;

namespace {

// Hands out its bytes `step` at a time, so magic numbers and headers straddle reads.
class DribbleSource : public io::ByteSource {
 public:
  // The view is not a copy, so the bytes behind data must outlive the source.
  DribbleSource(std::string_view data, size_t step) : data_(data), step_(step) {}
  int64_t Read(void* buffer, size_t size) override {
    // At the end of the data the last term is 0, so Read returns 0 and signals the end of input. A
    // step of 0 would look like that end at once.
    size_t n = std::min({size, step_, data_.size() - pos_});
    std::memcpy(buffer, data_.data() + pos_, n);
    pos_ += n;
    return int64_t(n);
  }

 private:
  std::string_view data_;
  size_t step_, pos_ = 0;
};

// A source that fails after its bytes, as a file whose read breaks off.
class BrokenSource : public io::ByteSource {
 public:
  explicit BrokenSource(std::string_view data) : data_(data) {}
  int64_t Read(void* buffer, size_t size) override {
    // The break comes as -1 on the read after the last byte, where a plain end would give 0. The
    // reader therefore gets all the good bytes first and has to ask Failure() for the reason.
    if (pos_ == data_.size()) return -1;
    size_t n = std::min(size, data_.size() - pos_);
    std::memcpy(buffer, data_.data() + pos_, n);
    pos_ += n;
    return int64_t(n);
  }
  io::Status Failure() const override { return io::Damaged("disk read error"); }

 private:
  std::string_view data_;
  size_t pos_ = 0;
};

using MakeSource = std::function<std::unique_ptr<io::ByteSource>(io::ByteSource&)>;

using test::Decoded;
using test::ReadAll;

// With the default step of SIZE_MAX only the buffer size and the data left limit a read. Each call
// builds a fresh decoder, so one Case can be decoded many times.
Decoded Decode(const MakeSource& make, std::string_view packed, size_t step = SIZE_MAX, size_t piece = 100000) {
  // Declared before the decoder that reads from it, so it is destroyed after it.
  DribbleSource in(packed, step);
  auto source = make(in);
  return ReadAll(*source, piece);
}

MakeSource Inflate(InflateSource::Framing framing) {
  return [framing](io::ByteSource& in) { return std::make_unique<InflateSource>(in, framing); };
}
MakeSource Bunzip() {
  return [](io::ByteSource& in) { return std::make_unique<Bzip2Source>(in); };
}

// The packed forms of one content, made by the tools.
struct Packed {
  std::string plain, gzip, twoGzipMembers, raw, zlib, bzip2, multiStreamBzip2;
};

const Packed& Fixtures() {
  // Built on the first call and kept until the program ends, so the tools run once for all tests
  // and the returned reference stays valid.
  static const Packed packed = [] {
    Packed p;
    test::TempDir dir;
    p.plain = test::MixedContent(300000, 41);
    test::WriteFile(dir / "plain", p.plain);
    // Under -c, sys.argv[0] is "-c" itself, so argv[1] to argv[3] are plain, raw and zlib. The
    // window value -15 makes deflate with no header or checksum, while zlib.compress adds both.
    std::string py =
        test::SystemPython() + " -c " +
        Quote(
            "import zlib,sys; d=open(sys.argv[1],'rb').read(); "
            "c=zlib.compressobj(9, zlib.DEFLATED, -15); open(sys.argv[2],'wb').write(c.compress(d)+c.flush()); "
            "open(sys.argv[3],'wb').write(zlib.compress(d, 6))");
    // pbzip2 -b1 packs each 100 kB piece as a stream of its own and bzip2 appends one more stream,
    // so multi.bz2 unpacks to the content twice.
    EXPECT_EQ(
        test::MakeFixtures(dir.path(),
                           py + " plain raw zlib && gzip -9 -c plain > a.gz && head -c 1000 plain | gzip -1 > b.gz && "
                                "cat a.gz b.gz > two.gz && bzip2 -c plain > a.bz2 && "
                                "(pbzip2 -c -b1 plain; bzip2 -c plain) > multi.bz2",
                           {{&p.gzip, "a.gz"}, {&p.twoGzipMembers, "two.gz"}, {&p.raw, "raw"}, {&p.zlib, "zlib"},
                            {&p.bzip2, "a.bz2"}, {&p.multiStreamBzip2, "multi.bz2"}})
            .exitCode,
        0);
    return p;
  }();
  return packed;
}

struct Case {
  // Also steers the tests, which search it for words: "after it" skips the cut and broken-read
  // checks, "bzip2" drops the demand for some output before a cut, and "raw" drops the comparison
  // of damaged data. Renaming a case can change what is checked.
  const char* name;
  MakeSource make;
  std::string packed, plain;
};

std::vector<Case> Cases() {
  const Packed& p = Fixtures();
  // Bytes after the last member or stream are expected to be ignored: neither the 700 zeros nor
  // "junk" adds output or an error.
  return {
      {"gzip", Inflate(InflateSource::Framing::kGzip), p.gzip, p.plain},
      {"gzip, two members", Inflate(InflateSource::Framing::kGzip), p.twoGzipMembers,
       p.plain + p.plain.substr(0, 1000)},
      {"gzip, zero padding after it", Inflate(InflateSource::Framing::kGzip), p.gzip + std::string(700, '\0'), p.plain},
      {"raw deflate", Inflate(InflateSource::Framing::kRaw), p.raw, p.plain},
      {"zlib", Inflate(InflateSource::Framing::kZlib), p.zlib, p.plain},
      {"bzip2", Bunzip(), p.bzip2, p.plain},
      {"bzip2, many streams", Bunzip(), p.multiStreamBzip2, p.plain + p.plain},
      {"bzip2, junk after it", Bunzip(), p.bzip2 + "junk", p.plain},
  };
}

}  // namespace

TEST(LibrarySources, DecodeWhatTheToolsWrote) {
  for (const Case& c : Cases()) {
    Decoded whole = Decode(c.make, c.packed);
    EXPECT_TRUE(whole.status.ok()) << c.name << ": " << whole.status.detail();
    EXPECT_TRUE(whole.bytes == c.plain) << c.name;
    // Input a byte at a time (member and stream boundaries inside a read) and output in odd pieces.
    Decoded dribbled = Decode(c.make, c.packed, 1, 777);
    EXPECT_TRUE(dribbled.status.ok()) << c.name;
    EXPECT_TRUE(dribbled.bytes == c.plain) << c.name;
  }
}

TEST(LibrarySources, CutDataIsTruncatedNotAShortSuccess) {
  for (const Case& c : Cases()) {
    // With 700 zeros after the member, cutting 5 bytes leaves the member whole, so nothing would
    // be truncated.
    if (std::string(c.name).find("after it") != std::string::npos) continue;
    // For gzip the second cut falls inside the 8-byte trailer of CRC and length: all the data can
    // be decoded, yet the missing check must still be reported.
    for (size_t cut : {c.packed.size() / 2, c.packed.size() - 5}) {
      Decoded d = Decode(c.make, std::string_view(c.packed).substr(0, cut));
      EXPECT_EQ(d.status.code(), io::StatusCode::kTruncated)
          << c.name << " cut at " << cut << ": " << d.status.detail();
      // What came before the cut is handed out before the failure, and is right (a bzip2 block
      // decodes whole or not at all).
      if (std::string(c.name).find("bzip2") == std::string::npos) {
        EXPECT_GT(d.bytes.size(), 0u) << c.name << " cut at " << cut;
      }
      // The output must be a prefix of the content. Output longer than the content fails too,
      // since compare clips its count to the content's size.
      EXPECT_TRUE(c.plain.compare(0, d.bytes.size(), d.bytes) == 0) << c.name << " cut at " << cut;
    }
    EXPECT_FALSE(Decode(c.make, "").status.ok()) << c.name;
  }
}

TEST(LibrarySources, DamagedDataEndsWithAStatusOrTheOriginal) {
  for (const Case& c : Cases()) {
    int failures = 0;
    for (const test::DamagedCopy& copy : test::DamagedCopies(c.packed)) {
      Decoded d = Decode(c.make, copy.bytes);
      if (!d.status.ok()) {
        ++failures;
      } else if (std::string(c.name).find("raw") == std::string::npos) {  // raw deflate carries no check
        // Damage can land where no check looks, such as the time stamp in a gzip header, so
        // success is allowed, but only with exact output.
        EXPECT_TRUE(d.bytes == c.plain) << c.name << ", " << copy.label;
      }
    }
    // Without this the loop would also pass if there were no copies, or if a decoder accepted
    // every one. For raw deflate it is the only check made here.
    EXPECT_GT(failures, 0) << c.name;
  }
  // Input that is not bzip2 at all.
  EXPECT_EQ(Decode(Bunzip(), "PK\3\4 not bzip2").status.code(), io::StatusCode::kUnsupported);
}

TEST(LibrarySources, PackedSourceFailureAndStopAreReported) {
  for (const Case& c : Cases()) {
    if (std::string(c.name).find("after it") != std::string::npos) continue;
    BrokenSource broken(std::string_view(c.packed).substr(0, c.packed.size() / 2));
    auto source = c.make(broken);
    Decoded d = ReadAll(*source);
    // The decoder must pass on the reason of the source below it and not call the missing half
    // truncated data.
    EXPECT_EQ(d.status.detail(), "disk read error") << c.name;
  }
  const Packed& p = Fixtures();
  uint64_t seen = 0;
  // Refuses on every call, the first included. The counts add up in seen, which is not reset
  // between the two decoders.
  io::ProgressFn stopAfterFirst = [&](uint64_t n) {
    seen += n;
    return false;
  };
  io::MemorySource gz(p.gzip), bz(p.bzip2);
  InflateSource inflate(gz, InflateSource::Framing::kGzip, stopAfterFirst);
  EXPECT_EQ(ReadAll(inflate).status.code(), io::StatusCode::kStopped);
  // Bytes whose report was answered with a stop still count as read.
  EXPECT_EQ(seen, inflate.PackedRead());
  Bzip2Source bunzip(bz, stopAfterFirst);
  EXPECT_EQ(ReadAll(bunzip).status.code(), io::StatusCode::kStopped);
  // seen still holds the gzip bytes, so the sum covers both sources.
  EXPECT_EQ(seen, inflate.PackedRead() + bunzip.PackedRead());
}
