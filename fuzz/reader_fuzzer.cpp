// One libFuzzer target per reader: the build names the corpus folder (KESTREL_FUZZ_LABEL), the
// format table gives the reader whose label it is, and each input runs as an extraction would run it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "formats/format_table.h"
#include "tests/support/reader_run.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const kestrel::formats::FormatRow* row = kestrel::formats::FormatForCorpus(KESTREL_FUZZ_LABEL);
  if (!row || !row->makeReader) return 0;
  kestrel::formats::OpenOptions options;
  options.archiveName = std::string("fuzz.") + row->label;
  // Output is bounded by the input: a reader that writes far more than it reads is a finding.
  const uint64_t cap = 64u << 20;
  kestrel::test::RunReader(row->makeReader, std::string_view(reinterpret_cast<const char*>(data), size), options,
                           cap);
  return 0;
}
