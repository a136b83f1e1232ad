/*
 * Checks the byte-level helpers: CRC-32, little- and big-endian fields, random-access inputs, the
 * copy loop and the decoder pipe. Results are held against zlib or against a plain string with the
 * same bytes. The reads share one convention: a positive count is data, 0 is the end and -1 a
 * failure. In the pipe tests a producer callback writes into a sink while the test reads the other
 * end, and Failure() is asked only once reading has ended, when the producer's result has come
 * through.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <string>

#include "io/crc32.h"
#include "io/endian.h"
#include "io/pipe.h"
#include "io/stream.h"
#include "tests/support/test_support.h"

using namespace kestrel::io;

// 0xCBF43926 is the published check value of CRC-32 for these nine digits. Feeding one byte at a
// time must end at the same value.
TEST(Crc32, CheckValueInOneAndInPieces) {
  const std::string text = "123456789";
  EXPECT_EQ(Crc32Of(text.data(), text.size()), 0xCBF43926u);
  Crc32 crc;
  for (char c : text) crc.Update(&c, 1);
  EXPECT_EQ(crc.Value(), 0xCBF43926u);
}

// Long inputs take a different path from short ones: every length around its steps, every
// alignment, and running values carried between pieces give what zlib's tables give.
TEST(Crc32, LongInputsMatchTheTables) {
  const std::string data = kestrel::test::RandomBytes(70000, 9);
  // zlib takes and returns the finished checksum, with the inversions done inside, so Crc32Update
  // has to follow the same convention for running values to match.
  auto tables = [](uint32_t crc, const char* p, size_t n) {
    return uint32_t(::crc32(crc, reinterpret_cast<const Bytef*>(p), uInt(n)));
  };
  for (size_t size = 0; size < 700; ++size) {
    for (size_t offset : {size_t(0), size_t(1), size_t(7), size_t(13)}) {
      // Multiplying and cutting to 32 bits gives each size its own running value, so the start is
      // not just zero.
      uint32_t start = uint32_t(size * 2654435761u);
      ASSERT_EQ(Crc32Update(start, data.data() + offset, size), tables(start, data.data() + offset, size))
          << size << " at " << offset;
    }
  }
  for (size_t size : {size_t(4096), size_t(65536 + 17), data.size()})
    EXPECT_EQ(Crc32Of(data.data(), size), tables(0, data.data(), size)) << size;
  Crc32 pieces;
  // The pieces grow as 1, 4, 13, 40 and so on, so they begin at many different offsets; min cuts
  // the last one to the 25719 bytes that remain.
  for (size_t at = 0, step = 1; at < data.size(); at += step, step = step * 3 + 1)
    pieces.Update(data.data() + at, std::min(step, data.size() - at));
  EXPECT_EQ(pieces.Value(), tables(0, data.data(), data.size()));
}

// The value lies in memory as 08 07 06 05 04 03 02 01. Read from the front, that gives 0x0708 as a
// little-endian 16-bit field and 0x08070605 as a big-endian 32-bit one.
TEST(Endian, FieldsRoundTrip) {
  uint8_t b[8];
  PutLe64(b, 0x0102030405060708ull);
  EXPECT_EQ(b[0], 8);
  EXPECT_EQ(GetLe64(b), 0x0102030405060708ull);
  EXPECT_EQ(GetLe16(b), 0x0708);
  EXPECT_EQ(GetBe32(b), 0x08070605u);
  PutBe32(b, 0xA1B2C3D4u);
  EXPECT_EQ(GetBe32(b), 0xA1B2C3D4u);
  std::string s;
  AppendLe(s, 0x1234, 2);
  AppendBe(s, 0x1234, 2);
  EXPECT_EQ(s, std::string("\x34\x12\x12\x34"));
}

TEST(RandomAccess, RangesAreClippedToTheInput) {
  MemoryInput in(std::string("0123456789"));
  // A range that starts at or past the end is empty, not an error, and a length past the end is
  // cut: 8 with 100 gives "89". The largest possible length must be cut as well.
  struct Case { uint64_t offset, length; std::string expect; } cases[] = {
      {2, 3, "234"}, {8, 100, "89"}, {10, 5, ""}, {20, 5, ""}, {0, UINT64_MAX, "0123456789"}};
  for (const auto& c : cases) {
    RangeSource src(in, c.offset, c.length);
    StringSink sink;
    ASSERT_TRUE(Copy(src, sink).ok());
    EXPECT_EQ(sink.bytes, c.expect) << c.offset << "+" << c.length;
  }
}

// Reads through the window give the input's bytes wherever they fall: inside it, across its end,
// behind it, past the input's end, and large reads beside it.
TEST(RandomAccess, ReadWindowGivesTheInputsBytes) {
  std::string bytes(200000, '\0');
  // i * 7 alone would repeat every 256 bytes; the slow i / 251 term shifts each repeat, so bytes
  // taken from the wrong place do not match.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 7 + i / 251);
  MemoryInput in(bytes);
  // One window serves all the cases in turn, so each read meets whatever the earlier ones left in
  // it, as when offset 3 follows 65530.
  ReadWindow window;
  struct Case { uint64_t offset; size_t size; } cases[] = {
      {0, 4}, {10, 46}, {65530, 20}, {3, 27}, {70000, 4096}, {70001, 5000}, {199990, 30}, {200000, 4}, {250000, 8},
      {65536, 1}, {0, 0}};
  for (const auto& c : cases) {
    std::string got(c.size, '?');
    int64_t n = window.ReadAt(in, c.offset, got.data(), c.size);
    // substr throws when the start lies past the end, as it would for 250000.
    std::string want = c.offset < bytes.size() ? bytes.substr(c.offset, c.size) : "";
    ASSERT_EQ(n, int64_t(want.size())) << c.offset << "+" << c.size;
    EXPECT_EQ(got.substr(0, size_t(n)), want) << c.offset << "+" << c.size;
  }
  // An input whose reads all fail: the window must pass on -1, since 0 would look like the end of
  // the input.
  struct Failing : RandomAccessInput {
    uint64_t Size() const override { return 100; }
    int64_t ReadAt(uint64_t, void*, size_t) const override { return -1; }
  } failing;
  char b[8];
  EXPECT_EQ(ReadWindow().ReadAt(failing, 0, b, 8), -1);
}

TEST(RandomAccess, FileReadsAtOffsetsAndRefusesFolders) {
  kestrel::test::TempDir dir;
  std::string path = dir.path() + "/f.bin";
  kestrel::test::WriteFile(path, "abcdefgh");
  InputFile file(path);
  ASSERT_TRUE(file.IsOpen());
  EXPECT_EQ(file.Size(), 8u);
  char b[4];
  EXPECT_TRUE(file.ReadExactAt(4, b, 4));
  EXPECT_EQ(std::string(b, 4), "efgh");
  // Only two bytes remain at offset 6. ReadAt returns that short count, while ReadExactAt treats
  // anything less than the full size as failure.
  EXPECT_EQ(file.ReadAt(6, b, 4), 2);
  EXPECT_FALSE(file.ReadExactAt(6, b, 4));
  EXPECT_FALSE(InputFile(dir.path()).IsOpen());
  EXPECT_FALSE(InputFile(dir.path() + "/missing").IsOpen());
}

TEST(Copy, StopsAtTheLimitOnAStopAndOnAFullSink) {
  std::string data(200000, 'x');
  MemorySource limited(data);
  StringSink sink;
  // Reaching the limit counts as success, though the source still has bytes.
  EXPECT_TRUE(Copy(limited, sink, {}, 1000).ok());
  EXPECT_EQ(sink.bytes.size(), 1000u);

  MemorySource stopped(data);
  CountingSink counter;
  // A progress function that returns false ends the copy as stopped, a different status from the
  // refused write below.
  EXPECT_EQ(Copy(stopped, counter, [](uint64_t) { return false; }).code(), StatusCode::kStopped);

  struct FullSink : ByteSink {
    bool Write(const void*, size_t) override { return false; }
  } full;
  MemorySource src(data);
  EXPECT_EQ(Copy(src, full).code(), StatusCode::kWriteFailed);
}

TEST(MemoryInput, MovedInputKeepsItsBytes) {
  MemoryInput a(std::string(100, 'q'));
  MemoryInput b(std::move(a));
  char c = 0;
  EXPECT_TRUE(b.ReadExactAt(99, &c, 1));
  EXPECT_EQ(c, 'q');
  std::string outside = "view";
  MemoryInput v = MemoryInput::Over(outside);
  EXPECT_EQ(v.Size(), 4u);
}

// The decoder pipe hands over every byte in order, also across blocks and after a failure (the
// failure comes after what was written before it), and a stop on the reading side ends a
// producer that would otherwise write forever, and one that never looks at its progress.
TEST(DecoderPipe, BytesThenTheProducersResult) {
  std::string data = kestrel::test::RandomBytes(1 << 20, 7) + std::string(300001, 'z');
  struct Case {
    Status result;
    size_t pieces;  // the producer writes in pieces of this size
  } cases[] = {{Ok(), 1000}, {Ok(), data.size()}, {Damaged("broken"), 4096}, {Unsupported("not mine"), 7}};
  for (const auto& c : cases) {
    uint64_t reported = 0;
    DecoderPipe pipe(
        [&](ByteSink& out, const ProgressFn& progress) {
          // min cuts the last piece. With the piece size equal to the data size, everything goes
          // through in a single write.
          for (size_t at = 0; at < data.size(); at += c.pieces) {
            size_t n = std::min(c.pieces, data.size() - at);
            if (!out.Write(data.data() + at, n) || !progress(n)) return Stopped();
          }
          return c.result;
        },
        [&](uint64_t consumed) {
          reported += consumed;
          return true;
        });
    std::string got;
    char buf[3000];
    int64_t n;
    while ((n = pipe.Read(buf, sizeof buf)) > 0) got.append(buf, size_t(n));
    // Compared inside EXPECT_TRUE so that a mismatch does not print more than a megabyte of bytes.
    EXPECT_TRUE(got == data) << c.pieces;
    EXPECT_EQ(n, c.result.ok() ? 0 : -1);
    EXPECT_EQ(pipe.Failure().code(), c.result.ok() ? StatusCode::kOk : c.result.code());
    EXPECT_EQ(reported, data.size());
  }
}

// Passing over bytes keeps the same order as reading them, across blocks, and ends as Read does.
TEST(DecoderPipe, SkipPassesOverWhatReadWouldGive) {
  std::string data = kestrel::test::RandomBytes(700001, 11);
  for (Status result : {Ok(), Damaged("broken")}) {
    DecoderPipe pipe([&](ByteSink& out, const ProgressFn&) { return out.Write(data.data(), data.size()) ? result : Stopped(); },
                     {});
    std::string got, expected;
    size_t at = 0;
    char buf[5000];
    int64_t n = 1;
    // The steps run 1, 8, 57, 400 and on, wrapping below 300008, so short and long skips alternate
    // with reads.
    for (uint64_t step = 1; n > 0; step = step * 7 % 300007 + 1) {
      n = pipe.Skip(step);
      if (n <= 0) break;
      // Skip may pass over less than was asked, so the position moves by what it returns. A wrong
      // count would make every later read differ from the data at that position.
      at += size_t(n);
      n = pipe.Read(buf, sizeof buf);
      if (n > 0) {
        got.append(buf, size_t(n));
        expected.append(data, at, size_t(n));
        at += size_t(n);
      }
    }
    EXPECT_EQ(at, data.size());
    EXPECT_TRUE(got == expected);
    EXPECT_EQ(n, result.ok() ? 0 : -1);
    EXPECT_EQ(pipe.Failure().code(), result.ok() ? StatusCode::kOk : result.code());
  }
}

TEST(DecoderPipe, AStopWhileReadingEndsTheProducer) {
  for (bool producerPolls : {true, false}) {
    // Declared outside the block so that it outlives the pipe. It is checked right after the pipe
    // is destroyed, so the producer must have finished by then.
    std::atomic<bool> producerEnded{false};
    {
      int reads = 0;
      DecoderPipe pipe(
          [&](ByteSink& out, const ProgressFn& progress) {
            std::string block(10000, 'a');
            // Writes forever: only a failed write or a stop from the progress ends it.
            while (out.Write(block.data(), block.size()) && (!producerPolls || progress(1))) {
            }
            producerEnded = true;
            return Stopped();
          },
          [&](uint64_t) { return ++reads < 5; });
      char buf[100000];
      int64_t n;
      // The fifth progress call returns false, which has to turn a later read into -1 even for the
      // producer that never polls.
      while ((n = pipe.Read(buf, sizeof buf)) > 0) {
      }
      EXPECT_EQ(n, -1);
      EXPECT_EQ(pipe.Failure().code(), StatusCode::kStopped);
    }
    EXPECT_TRUE(producerEnded);
    // Dropped unread: the producer is stopped too.
    {
      // Only 10 bytes are taken from a producer that has no end of its own, so leaving the block
      // must make its write fail.
      DecoderPipe pipe(
          [&](ByteSink& out, const ProgressFn&) {
            std::string block(10000, 'a');
            while (out.Write(block.data(), block.size())) {
            }
            return Stopped();
          },
          {});
      char buf[10];
      EXPECT_EQ(pipe.Read(buf, sizeof buf), 10);
    }
  }
}
