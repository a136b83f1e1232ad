// kestrel: the archive browser.
#include "browser/kestrel_app.h"
#include "common/large_lists.h"
#include "common/wintime.h"
#include "platform/program_args.h"

// `args` is declared before `app` so that it is destroyed after it; the application keeps using
// its argument storage.
int main(int argc, char** argv) {
  kestrel::PrepareForLargeLists();
  kestrel::wintime::PinSystemZone();
  kestrel::ProgramArgs args(argc, argv);
  CKestrelApp app(args);
  if (!app.InitInstance()) return 1;
  return app.exec();
}
