/*
 * Chooses where a self-extracting program goes and writes it by joining two files end to end. The
 * name helpers work on text alone until the last step of the target path, which picks a free name.
 * The builder checks both inputs before it opens the output, so a refused archive or stub leaves
 * no output to undo.
 */
#include "create/sfx_builder.h"

#include <algorithm>

#include "common/folders.h"
#include "common/sfx_layout.h"
#include "common/unique_name.h"
#include "io/stream.h"
#include "platform/fs.h"

namespace kestrel::create {

std::string SfxStubPath() { return ProgramPath("Kestrel.sfx"); }

namespace {

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  // The search resumes behind the inserted text, so a replacement is not scanned again. `from`
  // must not be empty.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

}  // namespace

std::string ProposedExeName(const std::string& archiveFileName) {
  std::string name = archiveFileName;
  // Case counts here: "b.ZIP" stays as it is and gets its ".exe" appended in ExeTargetPath.
  for (const char* ext : {".zip", ".7z", ".lzh"}) ReplaceAll(name, ext, ".exe");
  return name;
}

std::string ExeTargetPath(const std::string& folder, const std::string& name) {
  std::string lower = name;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  std::string target = (folder.empty() || folder.back() == '/' ? folder : folder + "/") + name;
  if (lower.find(".exe") == std::string::npos) target += ".exe";
  return MakeUniqueName(target);
}

SfxBuildResult BuildSelfExtractor(const std::string& stubPath, const std::string& archivePath,
                                  const std::string& target) {
  io::InputFile archive(archivePath);
  if (!archive.IsOpen()) return SfxBuildResult::ArchiveUnreadable;
  // The stub looks for its archive at the payload offset only: one with data in front of it (a
  // zip behind another program) or without members would make a program that extracts nothing.
  char head[6] = {};
  const int64_t got = archive.ReadAt(0, head, sizeof head);
  if (got <= 0 || sfx::PayloadKindOfBytes(std::string_view(head, size_t(got))) == sfx::kPayloadNone)
    return SfxBuildResult::NoPayload;
  io::InputFile stub(stubPath);
  // The archive is appended right behind the stub, so the stub's size is the payload offset.
  if (!stub.IsOpen() || stub.Size() != SfxPayloadOffset) return SfxBuildResult::StubUnusable;
  fs::SafeOutputFile out;
  if (!out.Open(target)) return SfxBuildResult::WriteFailed;
  io::RangeSource stubBytes(stub, 0, stub.Size());
  io::RangeSource archiveBytes(archive, 0, archive.Size());
  // Commit comes last, after the byte count has caught a source that delivered less than its size.
  if (!io::Copy(stubBytes, out).ok() || !io::Copy(archiveBytes, out).ok() ||
      out.BytesWritten() != stub.Size() + archive.Size() || !out.SetMode(0755) || !out.Commit())
    return SfxBuildResult::WriteFailed;  // the temporary file goes with `out`
  return SfxBuildResult::Done;
}

}  // namespace kestrel::create
