// The user's own folders: the home folder and the XDG folders below it. Every program derives
// them here, so none of them ever falls back to a folder other users can write to.
#pragma once
#include <string>

namespace kestrel {

// $HOME when it is an absolute path, else the home folder the password database gives this user.
// Empty, with one message on the error output, when there is none.
std::string HomeFolder();

// An XDG base folder: the variable's value when it is an absolute path, else HomeFolder() +
// `underHome` (e.g. XdgFolder("XDG_CONFIG_HOME", "/.config")). Empty when there is no home.
std::string XdgFolder(const char* variable, const char* underHome);

}  // namespace kestrel
