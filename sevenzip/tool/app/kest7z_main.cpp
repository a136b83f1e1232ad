// kest7z: takes its job from the job file in the hand-off folder; no command line.
#include <QApplication>

#include "common/wintime.h"
#include "sevenzip/tool/sevenzip_main_dialog.h"

int main(int argc, char** argv) {
  kestrel::wintime::PinSystemZone();
  QApplication app(argc, argv);
  CSevenZipMainDialog dialog;
  dialog.DoModal();
  return 0;
}
