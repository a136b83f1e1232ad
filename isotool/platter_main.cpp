// platter: the CD/ISO image tool.
#include "common/wintime.h"
#include "isotool/ui/platter_app.h"

int main(int argc, char** argv) {
  kestrel::wintime::PinSystemZone();
  kestrel::platter::CPlatterApp app(argc, argv);
  if (!app.InitInstance()) return 1;
  return app.exec();
}
