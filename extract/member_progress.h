// Progress of one member while it is decoded: input bytes consumed are scaled to its output
// size, so the bar moves by output bytes as the totals count them; the rest is added at the end.
#pragma once
#include <cstdint>

#include "extract/extract_dialog.h"

class MemberProgress {
 public:
  MemberProgress(CExtractProgressDialog& dlg, uint64_t packedSize, uint64_t size)
      : dlg_(dlg), packed_(packedSize), size_(size) {}
  // The decoders' callback: reports, holds while paused, and says whether to go on.
  bool operator()(uint64_t consumed) {
    input_ += consumed;
    uint64_t target = packed_ ? (input_ >= packed_ ? size_ : size_ / packed_ * input_ + size_ % packed_ * input_ / packed_) : 0;
    if (target > reported_) {
      dlg_.AddProgress(int64_t(target - reported_));
      reported_ = target;
    }
    return dlg_.m_bRunning && dlg_.WaitWhilePaused();
  }
  // Counts the rest of the member as done (written, skipped or failed).
  void Finish() {
    if (size_ > reported_) dlg_.AddProgress(int64_t(size_ - reported_));
    reported_ = size_;
  }

 private:
  CExtractProgressDialog& dlg_;
  uint64_t packed_, size_, input_ = 0, reported_ = 0;
};
