// Runs an archive held in memory through a reader, the way the extraction does: open, then every
// member into a sink that refuses output past a cap. Shared by the damage tests, the fuzz targets
// and the replay of their corpora.
#pragma once
#include <cstdint>
#include <string_view>

#include "formats/archive_reader.h"
#include "io/stream.h"

namespace kestrel::test {

// Counts what a member yields and refuses more than `cap` bytes.
class CappedSink : public io::ByteSink {
 public:
  explicit CappedSink(uint64_t cap) : cap_(cap) {}
  bool Write(const void*, size_t size) override {
    count += size;
    return count <= cap_;
  }
  uint64_t count = 0;

 private:
  uint64_t cap_;
};

inline io::Status RunReader(formats::ReaderFactory make, std::string_view bytes, const formats::OpenOptions& options,
                            uint64_t cap) {
  io::MemoryInput input = io::MemoryInput::Over(bytes);
  auto reader = make();
  io::Status opened = reader->Open(input, options);
  // Encrypted names: opened again with the password, as the extraction does.
  if (opened.code() == io::StatusCode::kEncrypted) {
    reader->SetPassword("password");
    opened = reader->Open(input, options);
  }
  if (!opened.ok()) return opened;
  reader->SetPassword("password");
  for (size_t i = 0; i < reader->Members().size(); ++i) {
    if (reader->Members()[i].isFolder || !reader->Members()[i].extracted) continue;
    CappedSink sink(cap);
    io::Status s = reader->Extract(i, sink, {});
    if (!s.ok()) return s;
  }
  return io::Ok();
}

}  // namespace kestrel::test
