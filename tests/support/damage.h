// Damaged copies of an archive, the same set for every reader's damage test: cut at several
// lengths, and with single bytes flipped in the headers and across the body. The runner takes
// each copy through the reader contract (open, then every member into a capped sink): a reader
// must answer with a status, never crash, hang or write without bound.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "formats/archive_reader.h"
#include "io/crc32.h"
#include "tests/support/reader_run.h"

namespace kestrel::test {

struct DamagedCopy {
  std::string label;
  std::string bytes;
};

inline std::vector<DamagedCopy> DamagedCopies(const std::string& archive, int flips = 48) {
  std::vector<DamagedCopy> out;
  const size_t n = archive.size();
  std::vector<size_t> cuts = {0, 1, 2, 4, 8, 16, 32, 64, n / 4, n / 2, 3 * n / 4, n - std::min<size_t>(n, 1),
                              n - std::min<size_t>(n, 4), n - std::min<size_t>(n, 22)};
  std::sort(cuts.begin(), cuts.end());
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
  for (size_t cut : cuts)
    if (cut < n) out.push_back({"cut at " + std::to_string(cut), archive.substr(0, cut)});
  // Half the flips in the first 256 bytes (headers), half spread over the whole file.
  uint32_t state = 0x9E3779B9u ^ uint32_t(n);
  auto next = [&] {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  };
  for (int i = 0; i < flips && n > 0; ++i) {
    size_t pos = i % 2 == 0 ? next() % std::min<size_t>(n, 256) : size_t(uint64_t(n) * uint64_t(i) / uint64_t(flips));
    std::string copy = archive;
    copy[pos] = char(uint8_t(copy[pos]) ^ uint8_t(1u << (next() % 8)));
    out.push_back({"flip at " + std::to_string(pos), std::move(copy)});
  }
  return out;
}

// A reader that streams hands out in one pass the members that Open lists, each with the bytes
// Extract gives (or failing where Extract fails), and ends as Open does, well or not.
inline void ExpectStreamMatchesOpen(formats::ReaderFactory make, std::string_view bytes,
                                    const formats::OpenOptions& options, uint64_t cap) {
  struct Got {
    std::string name;
    uint64_t size;
    bool ok;
    uint32_t crc;
    bool operator==(const Got&) const = default;
  };
  struct CrcSink : CappedSink {
    using CappedSink::CappedSink;
    bool Write(const void* data, size_t size) override {
      crc.Update(data, size);
      return CappedSink::Write(data, size);
    }
    io::Crc32 crc;
  };
  io::MemoryInput input = io::MemoryInput::Over(bytes);
  auto reader = make();
  if (!reader->Streams(options)) return;
  io::Status opened = reader->Open(input, options);
  std::vector<Got> listed, streamed;
  for (size_t i = 0; i < reader->Members().size(); ++i) {
    const formats::Member& m = reader->Members()[i];
    CrcSink sink(cap);
    bool ok = m.isFolder || reader->Extract(i, sink, {}).ok();
    listed.push_back({m.name, m.size, ok, ok ? sink.crc.Value() : 0});
  }
  io::Status status = make()->ForEachMember(input, options, [&](const formats::Member& m, io::ByteSource& data) {
    CrcSink sink(cap);
    bool ok = m.isFolder || io::Copy(data, sink).ok();
    streamed.push_back({m.name, m.size, ok, ok ? sink.crc.Value() : 0});
    return true;
  });
  EXPECT_EQ(status.ok(), opened.ok()) << io::CodeName(status.code()) << " / " << io::CodeName(opened.code());
  ASSERT_EQ(streamed.size(), listed.size());
  for (size_t i = 0; i < listed.size(); ++i) EXPECT_TRUE(streamed[i] == listed[i]) << listed[i].name;
}

// Every damaged copy of `archive` ends with a status; the undamaged archive extracts cleanly.
inline void ExpectReaderSurvivesDamage(formats::ReaderFactory make, const std::string& archive,
                                       formats::OpenOptions options = {}) {
  const uint64_t cap = std::max<uint64_t>(64u << 20, uint64_t(archive.size()) * 64);
  EXPECT_TRUE(RunReader(make, archive, options, cap).ok()) << "the undamaged archive";
  ExpectStreamMatchesOpen(make, archive, options, cap);
  int failures = 0;
  for (const DamagedCopy& copy : DamagedCopies(archive)) {
    SCOPED_TRACE(copy.label);
    if (!RunReader(make, copy.bytes, options, cap).ok()) ++failures;
    ExpectStreamMatchesOpen(make, copy.bytes, options, cap);
  }
  // Cuts alone make some copies fail; a reader that accepts everything checks nothing.
  EXPECT_GT(failures, 0);
}

}  // namespace kestrel::test
