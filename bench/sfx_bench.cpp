// Self-extractor benchmark driver, the stub's own run without its window.
//   sfx_bench run EXE TARGET [PASSWORD]   extracts as the stub does; prints the folder decodes
//   sfx_bench decode EXE [PASSWORD]       decodes every 7z item once into nothing (one pass)
#include <cstdio>
#include <cstring>
#include <string>

#include "formats/sevenzip_archive.h"
#include "sfx/sfx_worker.h"

namespace {

// Answers the extractor without a window. Each password request gets the one from the command
// line, or an empty string if there was none, and messages go to stderr.
class BenchHost : public IExtractHost {
 public:
  std::string password;
  OverwriteAnswer AskOverwrite(const OverwriteQuestion&) override { return {}; }
  std::string AskPassword(const std::string&) override { return password; }
  int ShowMessage(const std::string& text, const std::string& caption, unsigned) override {
    std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
    return 0;
  }
};

// Points the extractor at exe as though that were its own running file, so the payload is taken
// from there. The decode count is printed even when the run fails; the exit code tells the two
// apart.
int Run(const char* exe, const char* target, const char* password) {
  BenchHost host;
  if (password) host.password = password;
  kestrel::sfx::SfxWorkerState state;
  kestrel::sfx::CSfxExtractor ex(host, state);
  ex.m_strOwnPath = exe;
  ex.m_strTargetFolder = target;
  const bool ok = ex.Run();
  std::printf("%d entries, %llu folder decodes\n", ex.EntriesWritten(), (unsigned long long)ex.FolderDecodes());
  return ok ? 0 : 1;
}

int Decode(const char* exe, const char* password) {
  kestrel::io::InputFile file(exe);
  if (!file.IsOpen()) return 1;
  // The archive does not begin at the start of the executable, so the reader works through an
  // input that begins at the payload's offset.
  kestrel::sfx::PayloadInput payload(file, kestrel::SfxPayloadOffset);
  kestrel::formats::SevenZipArchive reader;
  // Set before Open because a 7z archive can have its header encrypted, in which case even the
  // member list needs the password.
  if (password) reader.SetPassword(password);
  if (!reader.Open(payload, {}).ok()) return 1;
  for (size_t i = 0; i < reader.Members().size(); ++i) {
    // One reader serves all members in index order, so the decode count printed below covers the
    // whole pass; the sink is new for each member and keeps no data.
    kestrel::io::CountingSink sink;
    if (!reader.Extract(i, sink, {}).ok()) return 1;
  }
  std::printf("%llu folder decodes\n", (unsigned long long)reader.FolderDecodes());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && std::strcmp(argv[1], "run") == 0) return Run(argv[2], argv[3], argc > 4 ? argv[4] : nullptr);
  if (argc >= 3 && std::strcmp(argv[1], "decode") == 0) return Decode(argv[2], argc > 3 ? argv[3] : nullptr);
  std::fprintf(stderr, "usage: sfx_bench run EXE TARGET [PASSWORD] | decode EXE [PASSWORD]\n");
  return 2;
}
