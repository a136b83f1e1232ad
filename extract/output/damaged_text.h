// The message for an archive whose members could not be decoded (damaged or cut data).
#pragma once

namespace kestrel {
inline constexpr const char* kDamagedArchiveText = "압축 파일이 손상되어 일부 파일을 풀지 못했습니다.";
}
