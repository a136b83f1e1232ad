/*
 * Reads an image's member list once and keeps it as a flat item list with two indexes over it, one
 * by depth and one by path. Both hold positions in items_, so the three containers are filled and
 * cleared together. The lookups work on these copies and do not open the image again.
 */
#include "isotool/core/image_contents.h"

#include <algorithm>

#include "formats/iso_reader.h"
#include "io/stream.h"

namespace kestrel::platter {

void ImageContents::Clear() {
  items_.clear();
  levels_.clear();
  byPath_.clear();
}

ImageContents::ReadResult ImageContents::Read(const std::string& imagePath) {
  // Cleared before anything can fail, so a failed read leaves no items of the previous image.
  Clear();
  io::InputFile file;
  if (!file.Open(imagePath)) return ReadResult::CannotOpen;
  CIsoReader reader;
  if (!reader.Open(file).ok()) return ReadResult::NotAnImage;
  const auto& members = reader.Members();
  if (members.empty()) return ReadResult::Empty;
  items_.reserve(members.size());
  for (size_t i = 0; i < members.size(); ++i) {
    const formats::Member& m = members[i];
    if (!m.listed) continue;  // the emptied folder of relocated deep folders
    ContentItem item;
    item.path = m.name;
    size_t cut = item.path.find_last_of(CIsoReader::kSeparator);
    item.name = cut == std::string::npos ? item.path : item.path.substr(cut + 1);
    item.parentPath = cut == std::string::npos ? std::string() : item.path.substr(0, cut);
    // The depth is the number of separators: 0 at the top, 2 for a file inside two folders.
    item.depth = int(std::count(item.path.begin(), item.path.end(), CIsoReader::kSeparator));
    // The reader's member number, which runs ahead of the position in items_ once an unlisted
    // member was skipped.
    item.itemIndex = int(i);
    item.attributes = m.isFolder ? kFolder : kFile;
    item.size = m.isFolder ? 0 : m.size;
    item.time = m.listTime;
    if (size_t(item.depth) >= levels_.size()) levels_.resize(size_t(item.depth) + 1);
    // Both indexes take the size before the push, which is the position this item is about to get.
    levels_[size_t(item.depth)].push_back(items_.size());
    byPath_.emplace(item.path, items_.size());
    items_.push_back(std::move(item));
  }
  return ReadResult::Ok;
}

const std::vector<size_t>& ImageContents::Level(int depth) const {
  // Static, so that the returned reference stays valid for a depth the image does not have.
  static const std::vector<size_t> kNone;
  return depth >= 0 && size_t(depth) < levels_.size() ? levels_[size_t(depth)] : kNone;
}

// Gives a position in items_, whereas FindEntryIndex gives the reader's member number; the two
// must not be mixed.
int ImageContents::ParentOf(const ContentItem& item) const {
  if (item.depth == 0) return -1;
  auto it = byPath_.find(item.parentPath);
  return it == byPath_.end() ? -1 : int(it->second);
}

int ImageContents::FindEntryIndex(const std::string& path) const {
  if (path.empty()) return -1;
  auto it = byPath_.find(path);
  // Folders count as not found: only files have an entry to hand out.
  if (it == byPath_.end() || items_[it->second].attributes == kFolder) return -1;
  return items_[it->second].itemIndex;
}

}  // namespace kestrel::platter
