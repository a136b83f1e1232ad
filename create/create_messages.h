// Texts of the compression run beside the suite's common ones (platform/message.h).
#pragma once

namespace kestrel::create {

inline constexpr const char* kNotAvailableText = "이 형식의 압축 파일은 아직 만들 수 없습니다.";
inline constexpr const char* kNothingToPackText = "압축할 파일이 없습니다.";
inline constexpr const char* kUnreadableSourcesText = "다음 파일을 읽을 수 없어 압축하지 못했습니다.";
inline constexpr const char* kWriteFailedText = "압축 파일을 쓰지 못했습니다.";
inline constexpr const char* kNotATarText = "tar 압축 파일이 아니어서 파일을 추가할 수 없습니다.";
inline constexpr const char* kLzhNameTooLongText = "다음 파일은 이름이 너무 길어 LZH 압축 파일에 넣지 못했습니다.";
inline constexpr const char* kUnreadableArchiveText = "압축 파일이 손상되어 파일을 추가할 수 없습니다.";

inline constexpr const char* kCompressFailedText = "압축 실패";
inline constexpr const char* kCabFileTooLargeText = "2 GiB 이상인 파일은 cab 압축 파일에 넣을 수 없습니다.";
inline constexpr const char* kCabNameTooLongText = "이름이 255바이트보다 길어 cab 압축 파일에 넣을 수 없습니다.";
inline constexpr const char* kCabFullText = "cab 압축 파일 하나에 넣을 수 있는 크기(2 GiB)를 넘어 더 넣을 수 없습니다.";

}  // namespace kestrel::create
