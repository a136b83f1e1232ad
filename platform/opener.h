// Opening a file, a folder or a web address with the program the desktop chooses for it
// (xdg-open, started with an argument vector), and telling the user when that cannot be done.
// Tests install their own opener, so nothing depends on a desktop being there.
#pragma once
#include <functional>
#include <string>

namespace kestrel::desktop {

enum class OpenResult { Started, NoOpener, NotFound, Failed };

using Opener = std::function<OpenResult(const std::string& target)>;

// Hands a local path or a URL ("scheme://...") to the installed opener.
OpenResult Open(const std::string& target);
// Installs an opener and returns the previous one; an empty function puts the desktop's back.
Opener SetOpener(Opener opener);
// The desktop's opener: xdg-open found on PATH, empty when none is installed.
std::string OpenerProgram();

// The message for a failed open, empty for Started.
std::string FailureText(OpenResult result, const std::string& target);

// Opens and, when that fails, says why in one message. With `toldAlready`, a missing opener is
// told only while *toldAlready is false (it is then set): for opens the user did not ask for
// this time, such as showing the folder after every extraction.
bool OpenOrTell(const std::string& target, bool* toldAlready = nullptr);

}  // namespace kestrel::desktop
