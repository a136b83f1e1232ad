// Texts the extraction drivers show when an archive ends early, in the style of the others.
#pragma once
#include "extract/damaged_text.h"

namespace kestrel {

inline constexpr const char* kWrongPasswordText = "정확한 암호를 입력하여 주시기 바랍니다.";
inline constexpr const char* kWriteFailedText = "파일을 쓸 수 없습니다.";
inline constexpr const char* kEncryptedRarText = "암호화된 RAR 파일은 압축을 풀 수 없습니다.";

}  // namespace kestrel
