/*
 * Formats a SYSTEMTIME on a twelve-hour clock; the caller's style affects only hour 0.
 */
#include "common/date_text.h"

#include <cstdio>

namespace kestrel {

std::string FormatDateText(const SYSTEMTIME& st, HourZero style) {
  unsigned hour = st.wHour;
  const char* half = "오전";
  if (hour > 12) {
    // 15 becomes 3 under the second label.
    hour -= 12;
    half = "오후";
  } else if (hour == 0 && style == HourZero::AsTwelve) {
    hour = 12;
  }
  char buf[96];
  std::snprintf(buf, sizeof buf, "%d-%d-%d %s %u:%d:%d", st.wYear, st.wMonth, st.wDay, half, hour, st.wMinute,
                st.wSecond);
  return buf;
}

}  // namespace kestrel
