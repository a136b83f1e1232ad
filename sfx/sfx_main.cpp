// Kestrel.sfx: the stub in front of a self-extracting program's archive.
#include <QApplication>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "common/wintime.h"
#include "platform/program_args.h"
#include "sfx/sfx_main_dialog.h"
#include "sfx/sfx_payload.h"

int main(int argc, char** argv) {
  kestrel::wintime::PinSystemZone();
  // The stub takes no arguments; none of them reaches Qt either.
  kestrel::ProgramArgs args(argc, argv);
  QApplication app(args.QtArgc(), args.QtArgv());
  CSfxMainDialog dlg(kestrel::sfx::OwnProgramPath());
  dlg.show();
  // Test runs press Extract without a person: messages go to standard error, an existing file is
  // kept and no password is given.
  if (std::getenv("KESTREL_SFX_AUTOSTART")) {
    dlg.m_messageScript = [](const std::string& text, const std::string& caption) {
      std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
    };
    dlg.m_overwriteScript = [](const std::string&) { return OverwriteAnswer{}; };
    dlg.m_passwordScript = [](const std::string&) { return std::string(); };
    QTimer::singleShot(0, &dlg, [&dlg] { dlg.OnExtract(); });
  }
  dlg.exec();
  // Scripts tell a failed, stopped or never started extraction by the status.
  const int status = dlg.Succeeded() ? 0 : 1;
  // An extraction that did not stop in time is left behind: the program ends anyway.
  if (!dlg.WorkerFinished()) {
    std::fflush(nullptr);
    _exit(status);
  }
  return status;
}
