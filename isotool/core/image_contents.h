// What an image holds, as the contents pane shows it: one item per folder and file in the
// reader's order, grouped by depth so the pane can be filled level by level.
#pragma once
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/wintime.h"

namespace kestrel::platter {

struct ContentItem {
  std::string name;        // last component
  std::string parentPath;  // up to the last "\"; empty at the root
  std::string path;        // "\" between levels, no leading "\"
  int depth = 0;           // number of "\" in the path
  uint64_t size = 0;       // 0 for a folder
  int itemIndex = 0;       // the reader's item (and member) index
  uint32_t attributes = 0; // 16 folder, 32 file
  SYSTEMTIME time{};       // the directory record's recording time
  void* treeItem = nullptr;  // the pane's row, once added
};

class ImageContents {
 public:
  enum class ReadResult { Ok, CannotOpen, NotAnImage, Empty };
  static constexpr uint32_t kFolder = 16, kFile = 32;

  ReadResult Read(const std::string& imagePath);
  void Clear();

  std::vector<ContentItem>& Items() { return items_; }
  const std::vector<ContentItem>& Items() const { return items_; }
  // Items of one depth, in the reader's order; empty past the deepest level.
  const std::vector<size_t>& Level(int depth) const;
  int MaxDepth() const { return int(levels_.size()) - 1; }
  // The item whose path is the item's parent path; -1 at the root or when there is none.
  int ParentOf(const ContentItem& item) const;
  // The reader's index of the file with exactly this path; -1 for a folder, no item or "".
  int FindEntryIndex(const std::string& path) const;

 private:
  std::vector<ContentItem> items_;
  std::vector<std::vector<size_t>> levels_;
  std::unordered_map<std::string, size_t> byPath_;
};

}  // namespace kestrel::platter
