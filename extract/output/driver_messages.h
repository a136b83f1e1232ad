// Texts the extraction drivers show when an archive ends early, in the style of the others.
#pragma once
#include "extract/output/damaged_text.h"

namespace kestrel {

inline constexpr const char* kWrongPasswordText = "정확한 암호를 입력하여 주시기 바랍니다.";
inline constexpr const char* kWriteFailedText = "파일을 쓸 수 없습니다.";
// Links are never created: each one is written as a file that holds the path it points to.
inline constexpr const char* kLinksAsFilesText = "다음 링크는 링크로 만들지 않고, 가리키는 경로를 담은 파일로 풀었습니다.";
inline constexpr const char* kEncryptedRarText = "암호화된 RAR 파일은 압축을 풀 수 없습니다.";

}  // namespace kestrel
