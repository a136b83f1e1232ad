// kestupd: brings the program files in its own folder up to the version on the update server.
#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/gui/gui_bridge.h"
#include "platform/gui/korean.h"
#include "platform/message.h"
#include "platform/process.h"
#include "platform/program_args.h"
#include "updater/updater_dialog.h"

int main(int argc, char** argv) {
  // kestupd takes no arguments; none of them reaches Qt either.
  kestrel::ProgramArgs args(argc, argv);
  QApplication app(args.QtArgc(), args.QtArgv());
  kestrel::gui::UseKoreanTexts();
  CUpdaterDialog dlg(kestrel::proc::SelfFolder() + "/");
#ifdef KESTREL_UPDATER_TEST_BUILD
  // Test runs have no person to answer: messages go to standard error, every question gets the
  // answer given here ("yes" or "no"), and a failure ends the program. Only the test build reads it.
  if (const char* answer = std::getenv("KESTREL_UPDATER_ANSWER"); answer && *answer) {
    const int id = std::string(answer) == "yes" ? kestrel::IDYES : kestrel::IDNO;
    kestrel::SetMessageHandler([id](const std::string& text, const std::string& caption, unsigned flags) {
      std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
      return (flags & 0xF) == kestrel::MB_YESNO ? id : kestrel::IDOK;
    });
    dlg.m_bCloseOnFailure = true;
    return dlg.DoModal() == kestrel::IDOK ? 0 : 1;
  }
#endif
  kestrel::gui::InstallGuiMessageHandler([&dlg] { return &dlg; });
  return dlg.DoModal() == kestrel::IDOK ? 0 : 1;
}
