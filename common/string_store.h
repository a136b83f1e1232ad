// Many strings kept end to end in large blocks, each once: a list of a hundred thousand paths
// costs their bytes, not a heap block and a string header apiece. The views it hands out stay
// valid until Clear (blocks never move).
#pragma once
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

namespace kestrel {

class StringStore {
 public:
  std::string_view Add(std::string_view s) {
    if (s.empty()) return {};
    if (s.size() > kBlock / 4) {
      // A long string gets a block of its own; the current block stays in use.
      large_.push_back(std::make_unique<char[]>(s.size()));
      std::memcpy(large_.back().get(), s.data(), s.size());
      return {large_.back().get(), s.size()};
    }
    if (s.size() > room_) {
      blocks_.push_back(std::make_unique<char[]>(kBlock));
      next_ = blocks_.back().get();
      room_ = kBlock;
    }
    std::memcpy(next_, s.data(), s.size());
    std::string_view view(next_, s.size());
    next_ += s.size();
    room_ -= s.size();
    return view;
  }
  void Clear() {
    blocks_.clear();
    large_.clear();
    next_ = nullptr;
    room_ = 0;
  }

 private:
  static constexpr size_t kBlock = 64 * 1024;
  std::vector<std::unique_ptr<char[]>> blocks_, large_;
  char* next_ = nullptr;
  size_t room_ = 0;
};

}  // namespace kestrel
