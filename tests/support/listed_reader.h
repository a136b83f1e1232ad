// A reader over members a test lists, for driving the extraction job without an archive format:
// each member's data is written as given, and data "FAIL" fails half-way as damaged data.
// Hooks let a test act while the run is inside the reader.
#pragma once
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "formats/archive_reader.h"

namespace kestrel::test {

class ListedReader : public formats::ArchiveReader {
 public:
  struct Entry {
    std::string name, data;
    bool encrypted = false;
  };
  explicit ListedReader(std::vector<Entry> entries) : entries_(std::move(entries)) {}
  ~ListedReader() override {
    if (onEnd) onEnd();
  }

  std::function<void(const formats::OpenOptions&)> onOpen;  // the run opens the archive
  std::function<void(size_t index)> onWritten;              // a member's data is written
  std::function<void()> onEnd;                              // the run is done with the reader
  // Gives a member's data in place of the listed bytes: a test acts while the file is written.
  std::function<io::Status(size_t index, io::ByteSink& sink)> produce;
  std::string password;                                     // as the run gave it

  io::Status Open(const io::RandomAccessInput&, const formats::OpenOptions& options) override {
    members_.clear();
    for (const Entry& e : entries_) {
      formats::Member m;
      m.name = e.name;
      m.size = m.packedSize = e.data.size();
      m.encrypted = e.encrypted;
      m.mtime = 1000000000;
      members_.push_back(m);
    }
    if (onOpen) onOpen(options);
    return io::Ok();
  }
  const std::vector<formats::Member>& Members() const override { return members_; }
  bool SureOfItsType() const override { return true; }  // an empty list is an empty archive
  void SetPassword(const std::string& given) override { password = given; }
  io::Status Extract(size_t index, io::ByteSink& sink, const io::ProgressFn&) override {
    if (produce) return produce(index, sink);
    const std::string& data = entries_[index].data;
    if (!sink.Write(data.data(), data.size() / 2)) return io::WriteFailed();
    if (data == "FAIL") return io::Damaged("cut short");
    if (!sink.Write(data.data() + data.size() / 2, data.size() - data.size() / 2)) return io::WriteFailed();
    if (onWritten) onWritten(index);
    return io::Ok();
  }

 private:
  std::vector<Entry> entries_;
  std::vector<formats::Member> members_;
};

}  // namespace kestrel::test
