/*
 * Builds a memory drawing context over its own bitmap that records every primitive, so drawing can
 * be checked by its recorded calls, by single pixels or by a saved PNG.
 */
#include "platform/toolkit/recording_dc.h"

#include <cairo.h>

namespace toolkit {

CRecordingDC::CRecordingDC(SIZE size) {
  // The recorder is attached before the context is created, so setup calls are recorded too; the
  // `Clear` call below removes them.
  AttachRecorder(&recorder_);
  CDC::CreateCompatibleDC(nullptr);
  bitmap_.CreateCompatibleBitmap(this, size.cx, size.cy);
  SelectObject(&bitmap_);
  recorder_.Clear();  // only what the test draws
}

// Deselects the bitmap while the base context still exists, before the `bitmap_` member is
// destroyed.
CRecordingDC::~CRecordingDC() { SelectObject(static_cast<CBitmap*>(nullptr)); }

uint32_t CRecordingDC::ArgbAt(int x, int y) const {
  const COLORREF c = GetPixel(x, y);
  // 0xFFFFFFFF cannot be an RGB value, since a COLORREF from RGB has a zero top byte, so it is
  // reported as 0 instead of being converted.
  if (c == 0xFFFFFFFF) return 0;
  return ToArgb(c);
}

bool CRecordingDC::SavePng(const std::string& path) const {
  return target() != nullptr && cairo_surface_write_to_png(target(), path.c_str()) == CAIRO_STATUS_SUCCESS;
}

}  // namespace toolkit
