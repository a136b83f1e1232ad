// The sources a compression run found, kept compactly: a run of a hundred thousand files holds
// each folder's path once, each file's own name once, the stored name as the end of the path
// where it is one, and a small record beside them. A writer gets each source built from its
// record when it is handed over.
#pragma once
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "common/string_store.h"
#include "formats/archive_writer.h"

namespace kestrel::create {

class SourceList {
 public:
  void Add(const formats::WriterSource& f) {
    const std::string_view path(f.path), stored(f.storedName);
    const size_t slash = path.rfind('/');
    const std::string_view folder = slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1);
    // The walk hands over a folder's files one after another: one copy of its path serves them.
    if (folders_.empty() || folders_.back() != folder) folders_.push_back(text_.Add(folder));
    Record r;
    r.folder = uint32_t(folders_.size() - 1);
    r.size = f.size;
    r.mtime = f.mtime;
    r.mode = uint16_t(f.mode & 07777);
    r.isFolder = f.folder;
    r.storedLen = uint32_t(stored.size());
    r.storedInPath = path.size() >= stored.size() && path.substr(path.size() - stored.size()) == stored;
    const std::string_view leaf = path.substr(folder.size());
    r.leafLen = uint32_t(leaf.size());
    r.text = r.storedInPath ? text_.Add(leaf).data() : text_.Add(std::string(leaf) + f.storedName).data();
    records_.push_back(r);
  }
  size_t size() const { return records_.size(); }
  bool empty() const { return records_.empty(); }
  void clear() {
    records_.clear();
    folders_.clear();
    text_.Clear();
  }
  // The source as a writer takes it, its index set.
  formats::WriterSource operator[](size_t i) const {
    const Record& r = records_.at(i);
    formats::WriterSource f;
    f.index = i;
    f.path = Path(i);
    f.storedName =
        r.storedInPath ? f.path.substr(f.path.size() - r.storedLen) : std::string(r.text + r.leafLen, r.storedLen);
    f.size = r.size;
    f.mtime = r.mtime;
    f.mode = r.mode;
    f.folder = r.isFolder;
    return f;
  }
  std::string Path(size_t i) const {
    const Record& r = records_.at(i);
    std::string path(folders_[r.folder]);
    path.append(r.text, r.leafLen);
    return path;
  }
  uint64_t Size(size_t i) const { return records_.at(i).size; }
  bool Folder(size_t i) const { return records_.at(i).isFolder; }

 private:
  struct Record {
    const char* text = nullptr;  // the name in its folder, then the stored name unless it ends the path
    uint64_t size = 0;
    int64_t mtime = 0;
    uint32_t folder = 0;  // in folders_, with its '/'
    uint32_t leafLen = 0, storedLen = 0;
    uint16_t mode = 0;
    bool isFolder = false;
    bool storedInPath = false;
  };
  std::deque<Record> records_;  // grows without copying what it holds
  std::vector<std::string_view> folders_;
  StringStore text_;
};

}  // namespace kestrel::create
