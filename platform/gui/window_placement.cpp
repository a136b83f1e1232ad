/*
 * Packs a window's position and state into eleven little-endian 32-bit integers, stores them as
 * one binary value, and checks size and rectangle before applying them again. Writer and reader
 * must agree on the byte offsets.
 */
#include "platform/gui/window_placement.h"

#include <QWidget>
#include <cstdint>
#include <vector>

#include "platform/registry.h"

namespace kestrel::gui {

namespace {

constexpr const char* kValue = "WP";
constexpr int32_t kRecordSize = 44, kShowNormal = 1, kShowMaximized = 3;

void PutInt(std::vector<uint8_t>& out, int32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(uint32_t(v) >> (8 * i)));
}
int32_t GetInt(const std::vector<uint8_t>& in, size_t at) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= uint32_t(in[at + size_t(i)]) << (8 * i);
  return int32_t(v);
}

}  // namespace

void SaveWindowPlacement(const QWidget* window, std::string_view key) {
  // normalGeometry is the unmaximised rectangle, so a window closed while maximised keeps its
  // ordinary size.
  QRect r = window->normalGeometry().isValid() ? window->normalGeometry() : window->geometry();
  std::vector<uint8_t> wp;
  PutInt(wp, kRecordSize);
  PutInt(wp, 0);  // flags
  PutInt(wp, window->isMaximized() ? kShowMaximized : kShowNormal);
  for (int i = 0; i < 4; ++i) PutInt(wp, -1);  // minimised and maximised positions
  PutInt(wp, r.left());
  PutInt(wp, r.top());
  // Right and bottom are stored exclusive: left 100 and width 800 give 900.
  PutInt(wp, r.left() + r.width());
  PutInt(wp, r.top() + r.height());
  reg::SetBinary(reg::Root::CurrentUser, key, kValue, wp);
}

bool RestoreWindowPlacement(QWidget* window, std::string_view key) {
  auto wp = reg::GetBinary(reg::Root::CurrentUser, key, kValue);
  if (!wp || wp->size() != size_t(kRecordSize) || GetInt(*wp, 0) != kRecordSize) return false;
  // The rectangle starts at 28, after three integers and four -1 fillers. QRect's second corner is
  // inclusive, hence the -1: 100 to 899 is 800 wide again.
  QRect r(QPoint(GetInt(*wp, 28), GetInt(*wp, 32)), QPoint(GetInt(*wp, 36) - 1, GetInt(*wp, 40) - 1));
  if (r.width() < 100 || r.height() < 100) return false;
  window->setGeometry(r);
  if (GetInt(*wp, 8) == kShowMaximized) window->showMaximized();
  return true;
}

}  // namespace kestrel::gui
