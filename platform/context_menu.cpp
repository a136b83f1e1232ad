/*
 * Defines the menu interface identifiers and the two edits of the menu model, where an item's
 * position is its index in the vector.
 */
#include "platform/context_menu.h"

namespace kestrel::com {

const IID IID_IShellExtInit = {0xb3de9594, 0x4575, 0x4180, {0x8a, 0xef, 0x47, 0xdb, 0x19, 0x86, 0x3b, 0xe8}};
const IID IID_IContextMenu = {0x4bd728f7, 0x6c38, 0x41bc, {0x88, 0xde, 0x44, 0xf6, 0xcb, 0x7c, 0x96, 0x7c}};
const IID IID_IContextMenu2 = {0x52e514dd, 0xca96, 0x46c1, {0x99, 0x9a, 0x1f, 0x5b, 0x3d, 0x27, 0xd9, 0xba}};
const IID IID_IContextMenu3 = {0xc4480542, 0x6be1, 0x4a48, {0x95, 0xc1, 0x84, 0xec, 0xf6, 0x02, 0x8f, 0x2b}};

void MenuModel::InsertItem(uint32_t position, uint32_t id, const std::string& text) {
  // With 3 items, position 1 lands between the first and second, while position 7 becomes 3 and
  // appends. Later items move up by one.
  size_t at = position < items_.size() ? position : items_.size();
  items_.insert(items_.begin() + long(at), Item{id, text, {}});
}

bool MenuModel::SetItemIcon(uint32_t position, const std::string& icon) {
  if (position >= items_.size()) return false;
  items_[position].icon = icon;
  return true;
}

}  // namespace kestrel::com
