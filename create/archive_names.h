// Names of archives the commands and the shell verbs create. Every rule works on the last path
// component only: folder names with dots, "(2)" or ".bz2" in them are never touched.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "formats/archive_writer.h"

namespace kestrel::create {

using ExistsFn = std::function<bool(const std::string&)>;
// Literal existence (no patterns: names may hold '*', '?' and '[').
bool PathExists(const std::string& path);

// The name's extension replaced by `ext` (without its dot); a name without one, or whose only
// dot leads it (".profile"), gets "." + ext appended.
std::string ReplaceExtension(const std::string& path, const std::string& ext);
// A free name for `path`: unchanged while nothing of that name exists, else "stem(n).ext" with
// n from 2 and the first free n. A "(k)" that ends the stem is the number of an earlier run and
// goes first, so a(2).zip leads to a(3).zip. `ext` empty keeps the path's own extension.
std::string NumberedFreeName(const std::string& path, const std::string& ext, const ExistsFn& exists = PathExists);

// "Comress|Direct": the first path with its extension made ".zip", numbered when taken.
std::string DirectZipPath(const std::string& firstPath, const ExistsFn& exists = PathExists);
// "Send|All": "temp.zip" in the first path's folder, numbered when taken.
std::string SendAllZipPath(const std::string& firstPath, const ExistsFn& exists = PathExists);
// What the compress-options dialog proposes for the command-line paths: named after the folder
// of the first existing file ("temp.zip" in the root), empty when only folders are given.
std::string ProposedArchivePath(const std::vector<std::string>& paths);

// The archive type of a type text of the dialogs ("Zip", "7z", ...), 0 for none.
int ArchiveTypeFromText(const std::string& typeText);
// The level of a level text of the dialogs ("최대" ... "압축하지 않음"); Normal for any other.
formats::Level LevelFromText(const std::string& levelText);
// The type texts whose archives can carry a password.
bool TypeTextTakesPassword(const std::string& typeText);
// A name given the type's extension: the lower-cased type text ("report.txt" + "Tgz" ->
// "report.tgz"); empty stays empty.
std::string NameForTypeText(const std::string& name, const std::string& typeText);
// A tar.bz2 name: kept when it says ".tar.bz2", else ".bz2" becomes ".tar.bz2", else ".tar.tar"
// becomes ".tar.bz2", else ".tar.bz2" is appended.
std::string TarBz2Name(const std::string& path);
// The name a new archive of `type` gets from the name typed, by the type's naming rule.
std::string NameForType(const std::string& path, int type);

// Where a name typed into a dialog puts the archive: leading backslashes go, a bare name or a
// relative path lies in `folder`, an absolute path stays.
std::string ResolveTypedArchivePath(const std::string& typed, const std::string& folder);

// The sources of a compression as the commands take them: paths that do not exist are skipped,
// a folder gives every file below it, a file stays in its place.
std::vector<std::string> CollectSourceFiles(const std::vector<std::string>& paths);

}  // namespace kestrel::create
