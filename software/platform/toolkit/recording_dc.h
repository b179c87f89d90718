// A recording context: draws as a memory context over its own bitmap and notes each primitive
// in its recorder (gdi_recorder.h). Owner thread only; the recorder may be read from any thread.
#pragma once

#include <cstdint>
#include <string>

#include "platform/toolkit/gdi.h"
#include "platform/toolkit/gdi_recorder.h"

namespace toolkit {

// A memory context over a bitmap of `size` (black), recording into its own recorder.
class CRecordingDC : public CDC {
 public:
  explicit CRecordingDC(SIZE size);
  ~CRecordingDC() override;

  GdiRecorder& recorder() { return recorder_; }
  CBitmap& bitmap() { return bitmap_; }
  // The pixel as 0xAARRGGBB, as the skin tests read them.
  uint32_t ArgbAt(int x, int y) const;
  bool SavePng(const std::string& path) const;

 private:
  GdiRecorder recorder_;
  CBitmap bitmap_;
};

}  // namespace toolkit
