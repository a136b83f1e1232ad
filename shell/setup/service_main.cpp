// kestrel-service start NAME: starts a service recorded in the store, as the service call does, so
// the record learns its process and stopping the service ends it. The login session runs it from
// the autostart entry; a service that is running already is left as it is.
#include <cstdio>
#include <string>

#include "platform/program_args.h"
#include "platform/service.h"

int main(int argc, char** argv) {
  kestrel::ProgramArgs args(argc, argv);
  const auto& a = args.Args();
  if (a.size() != 2 || a[0] != "start") {
    std::fprintf(stderr, "usage: kestrel-service start NAME\n");
    return 2;
  }
  using namespace kestrel::svc;
  if (!ServiceExists(a[1])) {
    std::fprintf(stderr, "kestrel-service: no service named %s\n", a[1].c_str());
    return 1;
  }
  if (IsServiceRunning(a[1]) || StartService(a[1])) return 0;
  std::fprintf(stderr, "kestrel-service: %s could not be started\n", a[1].c_str());
  return 1;
}
