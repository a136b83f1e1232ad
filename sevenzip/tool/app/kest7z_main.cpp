// kest7z: takes its job from the job file in the hand-off folder; no command line.
#include <QApplication>

#include "common/wintime.h"
#include "platform/gui/korean.h"
#include "platform/program_args.h"
#include "sevenzip/tool/sevenzip_main_dialog.h"

int main(int argc, char** argv) {
  kestrel::wintime::PinSystemZone();
  kestrel::ProgramArgs args(argc, argv);
  QApplication app(args.QtArgc(), args.QtArgv());
  kestrel::gui::UseKoreanTexts();
  CSevenZipMainDialog dialog;
  dialog.DoModal();
  return 0;
}
