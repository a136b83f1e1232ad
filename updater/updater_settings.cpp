#include "updater/updater_settings.h"

#include <unistd.h>

#include <cstdlib>

#include "platform/registry.h"

namespace kestrel::updater {

ServerSettings LoadServerSettings() {
  ServerSettings s;
  s.server = reg::GetString(reg::Root::LocalMachine, kUpdateKey, "Server").value_or("");
  while (!s.server.empty() && s.server.back() == '/') s.server.pop_back();
  s.options.caFile = reg::GetString(reg::Root::LocalMachine, kUpdateKey, "CaFile").value_or("");
  s.options.allowLoopbackHttp = reg::GetDword(reg::Root::LocalMachine, kUpdateKey, "AllowLoopbackHttp").value_or(0) == 1;
  return s;
}

unsigned EffectiveUserId() {
  if (const char* v = std::getenv("KESTREL_UPDATER_UID"); v && *v) return unsigned(std::strtoul(v, nullptr, 10));
  return unsigned(::geteuid());
}

}  // namespace kestrel::updater
