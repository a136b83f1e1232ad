/*
 * Builds the open dialog's filter texts from the file name table, ordered by each row's filterAt
 * instead of by the table's own order.
 */
#include "common/archive_type.h"

#include <algorithm>

namespace kestrel {

std::vector<std::string> ArchiveOpenFilters() {
  std::vector<const ArchiveFileName*> names;
  for (const ArchiveFileName& f : kArchiveFileNames)
    if (f.filterAt >= 0) names.push_back(&f);
  std::sort(names.begin(), names.end(), [](auto* a, auto* b) { return a->filterAt < b->filterAt; });
  std::string all = "All Archives (";
  // Slot 0 is held for the combined filter, which is complete only after the loop, so a size above
  // 1 means a pattern already precedes this one.
  std::vector<std::string> out(1);
  for (const ArchiveFileName* f : names) {
    std::string pattern = std::string("*") + f->extension;
    all += (out.size() > 1 ? " " : "") + pattern;
    // "Tar.gz Files": the extension without its dot, its first letter raised.
    std::string label = f->extension + 1;
    if (label[0] >= 'a' && label[0] <= 'z') label[0] = char(label[0] - 'a' + 'A');
    out.push_back(label + " Files (" + pattern + ")");
  }
  out[0] = all + ")";
  return out;
}

}  // namespace kestrel
