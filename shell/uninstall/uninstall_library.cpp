// libunstKest.so: the one export an uninstaller calls before it removes the suite's files.
#include "shell/uninstall/uninstall_steps.h"

extern "C" __attribute__((visibility("default"))) int unstkst() {
  kestrel::shell::RunUninstallSteps();
  return 1;
}
