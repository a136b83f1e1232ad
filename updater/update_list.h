// The updater's files: the version files in the program folder, the update list with its
// version blocks, the signed hash list beside it, and the pacing of the progress bar.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrel::updater {

// Folders below the server address.
inline constexpr const char* kDataUpdateFolder = "/update/general/Kestrel/data_update/";
inline constexpr const char* kWin9xUpdateFolder = "/update/general/Kestrel/win98_update/";
// Beside update.lst on the server, and the key that checks it in the program folder.
inline constexpr const char* kListName = "update.lst";
inline constexpr const char* kManifestName = "update.sha256";
inline constexpr const char* kManifestSignatureName = "update.sha256.sig";
inline constexpr const char* kPublicKeyName = "update.pub";
// The hash list's block name for the files of the first run on Windows 9x.
inline constexpr const char* kWin9xBlock = "win98_update";

// Lines of a text: "\n" or "\r\n" removed; a last line without a line end is read whole.
std::vector<std::string> SplitLines(std::string_view text);
// First line of a file; nothing when the file is missing or empty.
std::optional<std::string> ReadFirstLine(const std::string& path);

// A version header is a date, "YYYY-MM-DD"; any other line is a file name (kestrel-menu too).
bool IsVersionHeader(std::string_view line);
// A file line: not a header, and at least two characters.
bool IsFileLine(std::string_view line);

struct VersionBlock {
  std::string header;
  std::vector<std::string> files;  // the file lines after the header, up to the first line that is not one
};
// The block whose header equals `versionId` (same text, same length).
std::optional<VersionBlock> FindVersionBlock(const std::vector<std::string>& lines, std::string_view versionId);
// The first block of the list.
std::optional<VersionBlock> FirstVersionBlock(const std::vector<std::string>& lines);

// Names the server gives become file names in the program folder and parts of URLs: only plain
// names (no folder separators, not "." or "..", no control characters) are taken.
bool IsPlainFileName(std::string_view name);

// The progress bar's pacing after a download of `fileSize` bytes: `count` steps of `step` bytes.
struct Pacing {
  int64_t step = 0;
  int64_t count = 0;
};
Pacing PacingFor(int64_t fileSize);

// The signed hash list: lines "<sha256 hex>  <block>/<name>" (sha256sum's format; " *" before
// the name is taken too), and one line "<sha256 hex>  update.lst" that signs the list itself, its
// headers and their order. Maps "<block>/<name>" (and "update.lst") to the lower-case hex digest.
// Nothing when any line is malformed or a name comes twice.
using Manifest = std::map<std::string, std::string>;
std::optional<Manifest> ParseManifest(std::string_view text);
inline std::string ManifestKey(std::string_view block, std::string_view name) {
  return std::string(block) + "/" + std::string(name);
}
// The signed hash list decides what a block installs: the list's block must name exactly the
// files the hash list names under its header. Empty when they agree, else what differs.
std::string CompareBlockWithManifest(const VersionBlock& block, const Manifest& manifest);
// Whether the hash list names any file under `block`.
bool ManifestHasBlock(const Manifest& manifest, std::string_view block);

// The version files in the program folder (`folder` ends with '/').
// 0 when kestrel.dat says "setup=off" (made with that text when missing), else 1.
int CheckSetupFlag(const std::string& folder);
// 0 when update.dat and current.dat were both read and their first lines are equal, else 1.
int IsUpdateNeeded(const std::string& folder, std::string& installedId, std::string& newestId);
// `currentDat` (current.dat) becomes a copy of `updateDat` (update.dat), written whole; false when
// that failed.
bool MarkInstalledVersion(const std::string& updateDat, const std::string& currentDat);

}  // namespace kestrel::updater
