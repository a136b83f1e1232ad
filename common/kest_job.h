// The job file the main program hands to kest7z ("kest7z.cfg") and the result file kest7z
// writes back ("kest7z.flg"), both in the private hand-off folder.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrel {

struct KestJobArchive {
  std::string displayName, archivePath, targetFolder;
};

struct KestJob {
  bool extract = true;
  // Extraction job.
  std::vector<KestJobArchive> archives;
  bool openFolder = false, overwriteAll = false, selectedOnly = false;
  std::vector<std::string> selectedNames;
  // Compression job.
  bool newArchive = true;
  std::string password, archivePath, baseFolder;
  std::vector<std::string> files;
};

// Byte layout: little-endian, texts as a 32-bit byte length and UTF-16LE units.
std::string EncodeKestJob(const KestJob& job);
// Strict: a file that ends early, an odd or negative text length, a negative count or one the
// file cannot hold, a zero character in a text or bytes after the end give nothing, and the
// reason (English, for the message's detail) in `error`.
std::optional<KestJob> DecodeKestJob(std::string_view bytes, std::string* error = nullptr);

std::string KestJobFilePath();     // <hand-off>/Kestrel/kest7z.cfg
std::string KestResultFilePath();  // <hand-off>/Kestrel/kest7z.flg

// False, and nothing written, when a name or password is no UTF-8 (the file holds UTF-16).
bool WriteKestJobFile(const KestJob& job);
// Reads the job file and deletes it; nothing when it is missing (`error` empty) or refused
// (`error` says why).
std::optional<KestJob> TakeKestJobFile(std::string* error = nullptr);

// "0" when a compression job was cancelled, "1" for everything else.
bool WriteKestResultFile(bool compressionCancelled);
void DeleteKestResultFile();
// The result's digit, when the file exists; the file is deleted after reading.
std::optional<int> TakeKestResultFile();

}  // namespace kestrel
