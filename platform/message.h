// Message boxes callable from any thread, without Qt: a handler set by the program shows them
// (a window in the GUI programs, standard error in tools and tests).
#pragma once
#include <functional>
#include <string>

namespace kestrel {

// Flags and answers keep the Windows values the design uses.
enum : unsigned {
  MB_OK = 0x0, MB_OKCANCEL = 0x1, MB_YESNOCANCEL = 0x3, MB_YESNO = 0x4,
  MB_ICONERROR = 0x10, MB_ICONHAND = 0x10, MB_ICONQUESTION = 0x20, MB_ICONWARNING = 0x30,
  MB_ICONEXCLAMATION = 0x30, MB_ICONINFORMATION = 0x40,
};
enum : int { IDOK = 1, IDCANCEL = 2, IDYES = 6, IDNO = 7 };

// The texts the whole suite shows for its common failures.
inline constexpr const char* kUnsupportedFormatText = "지원되지 않는 파일 형식입니다.";
inline constexpr const char* kErrorCaption = "오류";
inline constexpr const char* kDiskFullText = "디스크 공간이 부족합니다.";

using MessageHandler = std::function<int(const std::string& text, const std::string& caption, unsigned flags)>;

// Shows a message through the current handler; returns the button pressed.
int ShowMessage(const std::string& text, const std::string& caption, unsigned flags = MB_OK);
// Installs a handler and returns the previous one. The default writes to standard error and answers IDOK/IDYES.
MessageHandler SetMessageHandler(MessageHandler handler);

}  // namespace kestrel
