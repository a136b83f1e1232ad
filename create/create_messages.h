// Texts of the compression run beside the suite's common ones (platform/message.h).
#pragma once

namespace kestrel::create {

inline constexpr const char* kNotAvailableText = "이 형식의 압축 파일은 아직 만들 수 없습니다.";
inline constexpr const char* kNothingToPackText = "압축할 파일이 없습니다.";
inline constexpr const char* kLeftOutText = "다음 항목은 압축 파일에 넣지 못했습니다.";
inline constexpr const char* kWriteFailedText = "압축 파일을 쓰지 못했습니다.";
inline constexpr const char* kNotATarText = "tar 압축 파일이 아니어서 파일을 추가할 수 없습니다.";
inline constexpr const char* kUnreadableArchiveText = "압축 파일이 손상되어 파일을 추가할 수 없습니다.";

// Worded as a yes-or-no question, so it needs buttons that offer both answers. The space ending
// the first literal keeps two words apart when the pieces are joined.
inline constexpr const char* kPlainAddText =
    "이 압축 파일에는 암호가 걸린 파일이 있습니다. 암호를 지정하지 않았으므로 추가하는 파일에는 암호가 "
    "걸리지 않습니다. 계속하시겠습니까?";

inline constexpr const char* kCannotAddText = "이 형식의 압축 파일에는 파일을 추가할 수 없습니다.";
inline constexpr const char* kTargetNotAFileText = "그 이름으로는 압축 파일을 만들 수 없습니다. 같은 이름의 항목이 파일이 아닙니다.";

// Why a source was left out, after its path in the closing message.
inline constexpr const char* kReasonUnreadable = "읽을 수 없음";
inline constexpr const char* kReasonVanished = "사라짐";
inline constexpr const char* kReasonChanged = "압축하는 동안 크기가 바뀜";
inline constexpr const char* kReasonNotAFile = "일반 파일이 아님";
inline constexpr const char* kReasonBrokenLink = "가리키는 곳이 없는 링크";
// Following such a link would walk the same folders again without end.
inline constexpr const char* kReasonLinkLoop = "자기를 품은 폴더를 가리키는 링크";
// An archive lying inside a chosen folder would otherwise be read into itself.
inline constexpr const char* kReasonTheArchive = "만들고 있는 압축 파일";
inline constexpr const char* kReasonName = "이 형식이 담을 수 없는 이름";
inline constexpr const char* kReasonNameTooLong = "이 형식이 담기에 너무 긴 이름";
inline constexpr const char* kReasonTooLarge = "이 형식이 담기에 너무 큼";
// Concerns the archive's total, where the reason above concerns one item's own size.
inline constexpr const char* kReasonArchiveFull = "압축 파일 하나에 담을 수 있는 크기를 넘음";
// A folder with files can still show through their stored paths; an empty one has no file to carry
// its name.
inline constexpr const char* kReasonEmptyFolder = "빈 폴더 (이 형식은 폴더를 담지 못함)";

}  // namespace kestrel::create
