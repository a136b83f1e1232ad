// The suite's date texts: "2024-3-9 오후 1:5:0", without leading zeros.
#pragma once
#include <string>

#include "common/wintime.h"

namespace kestrel {

enum class HourZero {
  AsTwelve,  // list rows: 0:05 shows as 오전 12:5
  AsZero,    // the overwrite question and the extraction members: 오전 0:5
};

std::string FormatDateText(const SYSTEMTIME& st, HourZero style);

}  // namespace kestrel
