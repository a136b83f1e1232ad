// Replays every input of the fuzz corpora through its reader under the sanitizer build: the seeds
// and every input that once broke a reader. No mutation, so the run is fast and the same each time.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "formats/format_table.h"
#include "tests/support/reader_run.h"
#include "tests/support/test_support.h"

namespace fsys = std::filesystem;
using namespace kestrel;

namespace {

std::vector<std::string> CorpusFolders() {
  std::vector<std::string> out;
  for (const auto& e : fsys::directory_iterator(test::SourceDir() + "/fuzz/corpus"))
    if (e.is_directory()) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

class CorpusReplay : public ::testing::TestWithParam<std::string> {};

}  // namespace

TEST_P(CorpusReplay, EveryInputEndsWithAStatus) {
  const formats::FormatRow* row = formats::FormatForCorpus(GetParam());
  ASSERT_NE(row, nullptr) << "no format for corpus folder " << GetParam();
  if (!row->makeReader) GTEST_SKIP() << row->label << " has no reader yet";
  int inputs = 0;
  for (const auto& e : fsys::directory_iterator(test::SourceDir() + "/fuzz/corpus/" + GetParam())) {
    if (!e.is_regular_file()) continue;
    SCOPED_TRACE(e.path().filename().string());
    std::string bytes = test::ReadFile(e.path().string());
    formats::OpenOptions options;
    options.archiveName = e.path().filename().string();
    test::RunReader(row->makeReader, bytes, options, 64u << 20);
    ++inputs;
  }
  EXPECT_GT(inputs, 0);
}

INSTANTIATE_TEST_SUITE_P(Fuzz, CorpusReplay, ::testing::ValuesIn(CorpusFolders()),
                         [](const auto& info) { return info.param; });
