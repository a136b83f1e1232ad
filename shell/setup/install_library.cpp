// libinstKestExt.so: the one export an installer calls after copying the suite's files.
#include "shell/setup/setup_steps.h"

extern "C" __attribute__((visibility("default"))) int wrtExt() {
  kestrel::shell::RunInstallSteps();
  return 1;
}
