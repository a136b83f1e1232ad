// Where Platter keeps its files: the image library and the request file outlive a reboot, so they
// live in the private state folder; vcd.lst is a hand-off from the browser.
#pragma once
#include <string>

namespace kestrel::platter {

// $XDG_STATE_HOME/kestrel/Platter/<name>; empty when the folder cannot be made private.
std::string StateFile(const std::string& name);

}  // namespace kestrel::platter
