#include "formats/rpm_walk.h"

#include "platform/codepage.h"

namespace kestrel {

std::string CpioDisplayName(const CpioEntry& entry) {
  std::string name = cp::AnsiToUtf8(entry.name);
  // Only a leading "./" component goes: hidden names such as ".profile" keep their dot.
  while (name.size() >= 2 && name[0] == '.' && name[1] == '/') name.erase(0, 2);
  return name;
}

}  // namespace kestrel
