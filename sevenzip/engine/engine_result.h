// Result codes of the 7z engine: 0 success, 1 any data fault, and two HRESULT-style codes.
#pragma once
#include <cstdint>

namespace kestrel::sz {

using SzResult = uint32_t;
constexpr SzResult kSzOk = 0;
constexpr SzResult kSzFail = 1;                       // format, data, CRC, read or seek failure
constexpr SzResult kSzOutOfMemory = 0x8007000E;
constexpr SzResult kSzNotSupported = 0x80004001;
constexpr SzResult kSzInvalidArg = 0x80070057;

}  // namespace kestrel::sz
