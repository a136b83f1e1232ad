// platter: the CD/ISO image tool.
#include "common/large_lists.h"
#include "common/wintime.h"
#include "isotool/ui/platter_app.h"
#include "platform/program_args.h"

int main(int argc, char** argv) {
  kestrel::PrepareForLargeLists();
  kestrel::wintime::PinSystemZone();
  // Platter takes no arguments; none of them reaches Qt either.
  kestrel::ProgramArgs args(argc, argv);
  kestrel::platter::CPlatterApp app(args.QtArgc(), args.QtArgv());
  if (!app.InitInstance()) return 1;
  return app.exec();
}
