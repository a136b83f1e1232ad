// bzip2 on every core: the source that decodes blocks side by side must give what the decoder in
// order gives, bytes and failure alike, on what the tools write, on damage and on boundaries
// found inside data; the writer's joined streams must read back with bzip2.
#include <gtest/gtest.h>

#include <cstring>

#include "codecs/bz2_parallel.h"
#include "codecs/bz2_stream.h"
#include "tests/codecs/oracle_util.h"
#include "tests/formats/reader_test_util.h"
#include "tests/support/damage.h"

using namespace kestrel;
using codecs::ParallelBzip2Source;
using test::Quote;

namespace {

using test::Decoded;
using test::ReadAll;

Decoded InOrder(const io::RandomAccessInput& input) {
  io::RangeSource packed(input, 0);
  codecs::Bzip2Source source(packed);
  return ReadAll(source, 65536);
}

// Three workers; `reported` gets the packed bytes told to the progress.
Decoded SideBySide(const io::RandomAccessInput& input, std::vector<uint64_t> falseMagicAt = {}, size_t piece = 65536,
                   uint64_t* reported = nullptr) {
  ParallelBzip2Source source(input, 0, [reported](uint64_t n) { return reported ? *reported += n, true : true; },
                             {3, std::move(falseMagicAt)});
  return ReadAll(source, piece);
}

// A file whose reads fail from `limit` on, as a disk that breaks.
class BreakingInput : public io::RandomAccessInput {
 public:
  BreakingInput(std::string_view bytes, uint64_t limit) : bytes_(io::MemoryInput::Over(bytes)), limit_(limit) {}
  uint64_t Size() const override { return bytes_.Size(); }
  int64_t ReadAt(uint64_t offset, void* buffer, size_t size) const override {
    if (offset + size > limit_) return -1;
    return bytes_.ReadAt(offset, buffer, size);
  }

 private:
  io::MemoryInput bytes_;
  uint64_t limit_;
};

struct Packed {
  std::string plain, blocks, streams, runs, runsPlain, empty, smallBlocks, smallStreams, noise;
};

// Many blocks in one stream (bzip2 -1), joined streams (pbzip2 and bzip2), and a block of long
// runs that unpacks to far more than a worker hands over at once.
const Packed& Fixtures() {
  static const Packed packed = [] {
    Packed p;
    test::TempDir dir;
    p.plain = test::MixedContent(1200000, 7);
    p.runsPlain = std::string(5u << 20, '\0') + p.plain.substr(0, 300000) + std::string(3u << 20, 'r');
    test::WriteFile(dir / "plain", p.plain);
    test::WriteFile(dir / "runs", p.runsPlain);
    test::WriteFile(dir / "noise", test::RandomBytes(3u << 20, 11));
    EXPECT_EQ(test::MakeFixtures(dir.path(),
                                 "bzip2 -1 -c plain > blocks && (pbzip2 -c -b1 plain; bzip2 -2 -c plain) > streams && "
                                 "bzip2 -9 -c runs > runs.bz2 && bzip2 -c < /dev/null > empty && "
                                 "head -c 300000 plain > small && bzip2 -1 -c small > small.bz2 && "
                                 "pbzip2 -c -b1 small > small2.bz2 && bzip2 -1 -c noise > noise.bz2",
                                 {{&p.blocks, "blocks"}, {&p.streams, "streams"}, {&p.runs, "runs.bz2"},
                                  {&p.empty, "empty"}, {&p.smallBlocks, "small.bz2"},
                                  {&p.smallStreams, "small2.bz2"}, {&p.noise, "noise.bz2"}})
                  .exitCode,
              0);
    return p;
  }();
  return packed;
}

// The same status; the bytes before it agree (how much of a failing block the decoder in order
// hands out depends on its read sizes, while every whole block checked side by side comes out).
void ExpectSame(const Decoded& got, const Decoded& want, const std::string& label) {
  EXPECT_EQ(got.status.code(), want.status.code()) << label << ": " << got.status.detail() << " / " << want.status.detail();
  const size_t common = std::min(got.bytes.size(), want.bytes.size());
  EXPECT_TRUE(got.bytes.compare(0, common, want.bytes, 0, common) == 0) << label;
  if (want.status.ok()) {
    EXPECT_TRUE(got.bytes == want.bytes) << label;
  }
}

}  // namespace

TEST(ParallelBzip2, DecodesWhatTheToolsWrite) {
  const Packed& p = Fixtures();
  const struct {
    const char* name;
    std::string packed, plain;
  } cases[] = {
      {"blocks of one stream", p.blocks, p.plain},
      {"joined streams", p.streams, p.plain + p.plain},
      {"junk after the data", p.blocks + "junk", p.plain},
      {"long runs", p.runs, p.runsPlain},
      {"an empty stream", p.empty, ""},
  };
  for (const auto& c : cases) {
    io::MemoryInput input = io::MemoryInput::Over(c.packed);
    for (size_t piece : {size_t(65536), size_t(777)}) {
      uint64_t reported = 0;
      Decoded d = SideBySide(input, {}, piece, &reported);
      EXPECT_TRUE(d.status.ok()) << c.name << ": " << d.status.detail();
      EXPECT_TRUE(d.bytes == c.plain) << c.name;
      EXPECT_EQ(reported, c.packed.size()) << c.name;
    }
  }
  io::MemoryInput notBzip2 = io::MemoryInput::Over("PK\3\4 not bzip2");
  ExpectSame(SideBySide(notBzip2), InOrder(notBzip2), "not bzip2");
}

// The block magic can turn up inside packed data; the piece it cuts fails its check, and the data
// still comes out whole, each packed byte reported once.
TEST(ParallelBzip2, BoundaryInsideDataChangesNothing) {
  const Packed& p = Fixtures();
  const uint64_t blockBits = p.blocks.size() * 8, streamBits = p.streams.size() * 8;
  const struct {
    const char* name;
    const std::string& packed;
    std::string plain;
    std::vector<uint64_t> at;
  } cases[] = {
      {"in the first block", p.blocks, p.plain, {32 + 48 + 32 + 1000}},
      {"halfway", p.blocks, p.plain, {blockBits / 2 + 3}},
      {"near the end", p.blocks, p.plain, {blockBits - 300}},
      {"many", p.blocks, p.plain, {blockBits / 7, blockBits / 5 + 1, blockBits / 3 + 2, blockBits / 2 + 5}},
      {"in the second stream", p.streams, p.plain + p.plain, {streamBits * 3 / 4}},
      {"long runs", p.runs, p.runsPlain, {p.runs.size() * 4}},
  };
  for (const auto& c : cases) {
    io::MemoryInput input = io::MemoryInput::Over(c.packed);
    uint64_t reported = 0;
    Decoded d = SideBySide(input, c.at, 65536, &reported);
    EXPECT_TRUE(d.status.ok()) << c.name << ": " << d.status.detail();
    EXPECT_TRUE(d.bytes == c.plain) << c.name;
    EXPECT_EQ(reported, c.packed.size()) << c.name;
  }
}

// Cut, flipped or unreadable data fails as the decoder in order fails, after the same bytes.
TEST(ParallelBzip2, DamageFailsAsTheDecoderInOrderDoes) {
  const Packed& p = Fixtures();
  for (const std::string* packed : {&p.smallBlocks, &p.smallStreams}) {
    for (const test::DamagedCopy& copy : test::DamagedCopies(*packed)) {
      io::MemoryInput input = io::MemoryInput::Over(copy.bytes);
      ExpectSame(SideBySide(input), InOrder(input), copy.label);
    }
    for (uint64_t limit : {uint64_t(0), uint64_t(100), packed->size() / 2}) {
      BreakingInput input(*packed, limit);
      ExpectSame(SideBySide(input), InOrder(input), "reads fail at " + std::to_string(limit));
    }
  }
}

// A stop while blocks are out with the workers ends the read at once.
TEST(ParallelBzip2, StopEndsTheRead) {
  const Packed& p = Fixtures();
  io::MemoryInput input = io::MemoryInput::Over(p.noise);
  for (int allowed : {0, 1, 2}) {
    int calls = 0;
    ParallelBzip2Source source(input, 0, [&](uint64_t) { return calls++ < allowed; }, {4, {}});
    Decoded d = ReadAll(source, 65536);
    EXPECT_EQ(d.status.code(), io::StatusCode::kStopped) << allowed;
  }
}

// Chunks packed side by side come out as joined streams that bzip2 and our source read back,
// the same bytes whatever the number of workers.
TEST(ParallelBzip2, WriterRoundTrips) {
  const Packed& p = Fixtures();
  test::TempDir dir;
  const std::string plain = p.plain.substr(0, 350000) + std::string(200000, 'x');
  // Runs of exactly four grow in libbz2's first step: a chunk then takes more than one block.
  std::string fours;
  for (int i = 0; i < 50000; ++i) fours += i % 7 ? "aaaab" : "zzzzy";
  for (const std::string& data : {plain, std::string(), fours}) {
    std::string first;
    for (unsigned threads : {0u, 3u}) {
      io::StringSink packed;
      codecs::ParallelBzip2Writer writer(packed, 1, threads);
      for (size_t at = 0; at < data.size(); at += 4096)
        ASSERT_TRUE(writer.Write(data.data() + at, std::min<size_t>(4096, data.size() - at)));
      ASSERT_TRUE(writer.Finish()) << writer.Error() << " " << data.size();
      if (threads == 0) first = packed.bytes;
      EXPECT_TRUE(packed.bytes == first);
      test::WriteFile(dir / "w.bz2", packed.bytes);
      EXPECT_EQ(test::Run("bzip2 -t w.bz2", dir.path()).exitCode, 0);
      test::WriteFile(dir / "data", data);
      EXPECT_EQ(test::Run("bzip2 -dc w.bz2 | cmp - data", dir.path()).exitCode, 0);
      io::MemoryInput input = io::MemoryInput::Over(packed.bytes);
      Decoded back = SideBySide(input);
      EXPECT_TRUE(back.status.ok() && back.bytes == data);
    }
  }
}
