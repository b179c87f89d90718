// One pane of the plot window: its caption, colours, spans and samples.
//
// The samples are written under the window's data lock (any thread) and read by its paint
// pass; everything else is set on the window's thread.
#pragma once

#include <string>
#include <vector>

#include "graphel/graphel.h"
#include "platform/toolkit/gdi_types.h"

namespace graphel {

class CPloter : public IPloter {
 public:
  CPloter() = default;
  virtual ~CPloter() = default;

  void SetName(const char* caption) override { caption_ = caption != nullptr ? caption : ""; }
  void SetColor(uint32_t color) override { color_ = color; }
  void SetYRange(double span) override { y_span_ = span; }
  void SetYOffset(double offset) override { y_offset_ = offset; }
  void SetXRange(double span) override { x_span_ = span; }
  void SetXOffset(double offset) override { x_offset_ = offset; }
  void SetData(const double* values, int count, double rate) override;
  const char* GetName() override { return caption_.c_str(); }
  void SetShowName(bool show) override { show_name_ = show; }

  const std::string& caption() const { return caption_; }
  toolkit::COLORREF color() const { return color_; }
  double y_span() const { return y_span_; }
  double y_offset() const { return y_offset_; }
  double x_span() const { return x_span_; }
  double x_offset() const { return x_offset_; }
  const std::vector<double>& samples() const { return samples_; }
  double rate() const { return rate_; }
  bool show_name() const { return show_name_; }

 private:
  std::string caption_;
  toolkit::COLORREF color_ = 0x00FFFFFF;
  double y_span_ = 8.0;
  double y_offset_ = 0.0;
  double x_span_ = 100.0;
  double x_offset_ = 0.0;
  std::vector<double> samples_;
  double rate_ = 1.0;
  bool show_name_ = true;
};

}  // namespace graphel
