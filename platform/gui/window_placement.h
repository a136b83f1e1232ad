// A main window's placement kept in the store as the 44-byte Windows placement record (value
// "WP" under a profile key): saved when the window closes, restored when it is first shown.
#pragma once
#include <string_view>

class QWidget;

namespace kestrel::gui {

void SaveWindowPlacement(const QWidget* window, std::string_view key);
// False when nothing usable is stored.
bool RestoreWindowPlacement(QWidget* window, std::string_view key);

}  // namespace kestrel::gui
