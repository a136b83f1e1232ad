/*
 * Answers layout questions about a folder and its packed data by plain scans over the parsed
 * tables. GetUnpackSize relies on MainOutStream, which asks FindBindPairForOutStream about the
 * out-streams in turn. The two database methods need the folder and pack-stream index tables
 * filled beforehand and index them unchecked.
 */
#include "formats/sevenzip/sevenzip_db.h"

namespace kestrel::sevenzip {

uint32_t SevenZipFolder::GetNumInStreams() const {
  uint32_t n = 0;
  for (const auto& c : Coders) n += c.NumInStreams;
  return n;
}

uint32_t SevenZipFolder::GetNumOutStreams() const {
  uint32_t n = 0;
  for (const auto& c : Coders) n += c.NumOutStreams;
  return n;
}

int SevenZipFolder::FindBindPairForInStream(uint32_t inIndex) const {
  for (size_t i = 0; i < BindPairs.size(); ++i)
    if (BindPairs[i].InIndex == inIndex) return int(i);
  return -1;
}

int SevenZipFolder::FindBindPairForOutStream(uint32_t outIndex) const {
  for (size_t i = 0; i < BindPairs.size(); ++i)
    if (BindPairs[i].OutIndex == outIndex) return int(i);
  return -1;
}

int SevenZipFolder::MainOutStream() const {
  for (int i = int(UnpackSizes.size()) - 1; i >= 0; --i)
    if (FindBindPairForOutStream(uint32_t(i)) < 0) return i;
  return -1;
}

// A folder without out-streams, or with all of them bound, gives 0. With unpack sizes 100 and 80
// and out-stream 1 bound, the result is 100.
uint64_t SevenZipFolder::GetUnpackSize() const {
  int i = MainOutStream();
  return i < 0 ? 0 : UnpackSizes[size_t(i)];
}

uint64_t SevenZipDatabase::GetFolderStreamPos(uint32_t folder, uint32_t index) const {
  return DataStartPosition + PackStreamStartPositions[FolderStartPackStreamIndex[folder] + index];
}

uint64_t SevenZipDatabase::GetFolderPackSize(uint32_t folder) const {
  uint64_t sum = 0;
  const auto& f = Folders[folder];
  for (size_t i = 0; i < f.PackStreams.size(); ++i) sum += PackSizes[FolderStartPackStreamIndex[folder] + i];
  return sum;
}

}  // namespace kestrel::sevenzip
