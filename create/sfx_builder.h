// Builds a self-extracting program: the installed stub, byte for byte, with the archive appended
// unchanged (see common/sfx_layout.h).
#pragma once
#include <string>

namespace kestrel::create {

inline constexpr const char* kSfxNoArchiveText = "변환할 압축파일이 없습니다.";
inline constexpr const char* kSfxFailedText = "자동 풀기 파일 생성 실패";

// The stub in our own install folder (never a path relative to the working folder).
std::string SfxStubPath();
// The name proposed for archive "b.zip": every ".zip", then ".7z", then ".lzh" becomes ".exe".
std::string ProposedExeName(const std::string& archiveFileName);
// folder + "/" + name, ".exe" appended when the lower-cased name has none, then a name that
// does not exist yet (b.exe, b(2).exe, b(3).exe, ...).
std::string ExeTargetPath(const std::string& folder, const std::string& name);

enum class SfxBuildResult { Done, ArchiveUnreadable, StubUnusable, WriteFailed, NoPayload };

// Streams stub and archive into a temporary file beside `target` and renames it there with mode
// 0755 when complete; on any failure nothing is left at `target`. A stub whose size is not the
// payload offset is refused, so the payload lies where the stub reads it; so is an archive whose
// first bytes the stub would not recognise there.
SfxBuildResult BuildSelfExtractor(const std::string& stubPath, const std::string& archivePath,
                                  const std::string& target);

}  // namespace kestrel::create
