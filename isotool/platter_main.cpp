// platter: the CD/ISO image tool.
#include "common/large_lists.h"
#include "common/wintime.h"
#include "isotool/ui/platter_app.h"

int main(int argc, char** argv) {
  kestrel::PrepareForLargeLists();
  kestrel::wintime::PinSystemZone();
  kestrel::platter::CPlatterApp app(argc, argv);
  if (!app.InitInstance()) return 1;
  return app.exec();
}
