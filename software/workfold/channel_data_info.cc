#include "workfold/channel_data_info.h"

#include <cstdlib>
#include <string>

#include "communication/channel_files.h"
#include "workfold/project.h"

uint64_t RecordsIn(IFile* file, uint64_t record_size) {
  int64_t size = 0;
  if (file == nullptr || !file->GetSize(&size) || size <= 0) return 0;
  return static_cast<uint64_t>(size) / record_size;
}

CChannelDataInfo::CChannelDataInfo(uint32_t channel, CProject* project) : channel_(channel), project_(project) {}

void CChannelDataInfo::SetFiles(IFile* frame, IFile* time, IFile* widx) {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  frame_file_ = frame;
  time_file_ = time;
  widx_file_ = widx;
}

void CChannelDataInfo::SetIndexBuilder(IIndexBuild* builder, IFile* head, IFile* idx) {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  builder_ = builder;
  head_file_ = head;
  idx_file_ = idx;
}

void CChannelDataInfo::CheckIndexComplete() {
  if (builder_ == nullptr) return;
  index_complete_ = builder_->GetProgress() >= 100;
  if (index_complete_) head_count_ = static_cast<uint32_t>(RecordsIn(head_file_, sizeof(IFrameIndexHead)));
}

void CChannelDataInfo::Refresh() {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  frame_count_ = RecordsIn(frame_file_, sizeof(_CAN_RECORD));
  widx_count_ = RecordsIn(widx_file_, sizeof(_ADC_RECORD_INDEX_K));
  time_count_ = RecordsIn(time_file_, sizeof(TimeIndexItem));
  if (head_file_ != nullptr) CheckIndexComplete();
  std::string text;
  // Read as "%I64d" reads: leading number, 0 when there is none.
  start_time_ = project_->GetConfig(-1, "systemtime", text) ? std::strtoll(text.c_str(), nullptr, 10) : 0;
}

uint32_t CChannelDataInfo::GetChannel() { return channel_; }

uint64_t CChannelDataInfo::GetRecordCount(os::BOOL refresh) {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  if (refresh) frame_count_ = RecordsIn(frame_file_, sizeof(_CAN_RECORD));
  return frame_count_;
}

uint64_t CChannelDataInfo::GetAdcIndexCount(os::BOOL refresh) {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  if (refresh) widx_count_ = RecordsIn(widx_file_, sizeof(_ADC_RECORD_INDEX_K));
  return widx_count_;
}

int64_t CChannelDataInfo::GetStartTime() { return start_time_; }

uint64_t CChannelDataInfo::GetTimeIndexCount() { return time_count_; }

uint64_t CChannelDataInfo::GetAdcIndexTotal() { return widx_count_; }
