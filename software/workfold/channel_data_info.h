// CChannelDataInfo: one CAN channel of an open project, for readers of recordings. Created by
// CProject::Open and deleted by CProject::Close, which must not run while another thread is
// inside the object. Lock order: this object's lock, then the project's, then the store's.
// The files and the index builder it reads are not owned: the project and the store hand
// them back.
#pragma once

#include <cstdint>
#include <mutex>

#include "workfold/workfold.h"

class CProject;

class CChannelDataInfo : public IChannelDataInfo {
 public:
  CChannelDataInfo(uint32_t channel, CProject* project);
  ~CChannelDataInfo() = default;
  CChannelDataInfo(const CChannelDataInfo&) = delete;
  CChannelDataInfo& operator=(const CChannelDataInfo&) = delete;

  // The files the project opened for this channel (null where none), and the builder with its
  // head and idx files when the store gave one.
  void SetFiles(IFile* frame, IFile* time, IFile* widx);
  void SetIndexBuilder(IIndexBuild* builder, IFile* head, IFile* idx);
  IIndexBuild* index_builder() const { return builder_; }

  // Counts from the file sizes, the index state and the start time; run once after opening.
  void Refresh();

  uint32_t GetChannel() override;
  uint64_t GetRecordCount(os::BOOL refresh) override;
  uint64_t GetAdcIndexCount(os::BOOL refresh) override;
  int64_t GetStartTime() override;
  uint64_t GetTimeIndexCount() override;
  uint64_t GetAdcIndexTotal() override;

 private:
  // Asks the builder for its progress and counts the heads once the index is complete.
  void CheckIndexComplete();

  const uint32_t channel_;
  CProject* const project_;  // owns this object
  bool index_complete_ = false;
  int64_t start_time_ = 0;
  uint64_t time_count_ = 0;
  uint64_t frame_count_ = 0;
  uint64_t widx_count_ = 0;
  uint32_t head_count_ = 0;
  IFile* frame_file_ = nullptr;
  IFile* time_file_ = nullptr;
  IFile* widx_file_ = nullptr;
  IFile* head_file_ = nullptr;
  IFile* idx_file_ = nullptr;
  IIndexBuild* builder_ = nullptr;
  std::recursive_mutex mu_;
};

// Size of a store file in records of `record_size` bytes; 0 without a file or a size.
uint64_t RecordsIn(IFile* file, uint64_t record_size);
