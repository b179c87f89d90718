/*
 * Keeps a lock-guarded list of drawing records and hands out context numbers under the same lock;
 * each read returns a copy, so callers never see the list while another thread changes it.
 */
#include "platform/toolkit/gdi_recorder.h"

#include <fmt/format.h>

namespace toolkit {

std::string GdiRecord::ToString() const {
  // Builds op#dc(args,"text"): the text only when non-empty, and a comma before it only when there
  // are args, so a DrawText on context 2 with no args and text hi gives DrawText#2("hi").
  std::string out = fmt::format("{}#{}(", op, dc);
  for (size_t i = 0; i < args.size(); ++i) out += fmt::format("{}{}", i == 0 ? "" : ",", args[i]);
  if (!text.empty()) out += fmt::format("{}\"{}\"", args.empty() ? "" : ",", text);
  return out + ")";
}

void GdiRecorder::Add(GdiRecord record) {
  base::AutoLock lock(mu_);
  records_.push_back(std::move(record));
}

int GdiRecorder::NextDc() {
  base::AutoLock lock(mu_);
  // Pre-incremented from 0, so the first context gets 1 and no number repeats within one recorder.
  return ++next_dc_;
}

std::vector<GdiRecord> GdiRecorder::Records() const {
  base::AutoLock lock(mu_);
  return records_;
}

std::vector<GdiRecord> GdiRecorder::Of(const std::string& op) const {
  base::AutoLock lock(mu_);
  std::vector<GdiRecord> out;
  for (const GdiRecord& record : records_) {
    if (record.op == op) out.push_back(record);
  }
  return out;
}

void GdiRecorder::Clear() {
  base::AutoLock lock(mu_);
  records_.clear();
}

}  // namespace toolkit
