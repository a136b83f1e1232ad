// Runs work on the GUI thread from any thread, and shows message boxes there.
#pragma once
#include <functional>

class QWidget;

namespace kestrel::gui {

// Runs fn on the GUI thread and waits for it; runs it directly when already there
// (or when no application object exists).
void RunOnGuiThread(const std::function<void()>& fn);

// Installs the message handler of platform/message.h that shows a QMessageBox on the GUI
// thread, owned by the widget `owner` returns at the time of the call (may be null).
void InstallGuiMessageHandler(std::function<QWidget*()> owner = {});

}  // namespace kestrel::gui
