// The wave source of the simulation mode: every millisecond on the device thread it invents
// one CAN frame per enabled channel, derives a waveform record pair for each of the first
// four channels from the frame's bit length, and packs the records into waveform blocks that
// go to its wave queue as the DSP collector's blocks do. The step's frames go to a frame
// queue of their own.
//
// A DataCollecter: its steps run on the run thread (the device thread); Start, Stop, the
// queues and the statistics may be used from any thread. The frame count, the next record
// number and the open block survive a stop; the last, partly filled block stays open.
//
// With a source gate the loop stands for a board: a step invents nothing while the gate says
// the board is off, so a recording that keeps its collectors running after the device stopped
// (to take what is still queued) sees the source run dry instead of producing without end.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

#include "busforge/can_record.h"
#include "platform/base/export.h"
#include "platform/base/ref_counted.h"
#include "torvane/device/data_collecter.h"
#include "torvane/device/dsp_raw_data.h"
#include "torvane/device/frame_device/frame_raw_data.h"
#include "torvane/device/memory_frame_pool.h"
#include "torvane/device/memory_usage_pool.h"
#include "torvane/device/pelmar_interface.h"
#include "torvane/device/read_statistics.h"
#include "torvane/device/sequenced_bulk_queue.h"

namespace torvane {

class TORVANE_EXPORT SimulateDataLoop : public DataCollecter {
 public:
  using WaveQueue = SequencedBulkQueue<scoped_refptr<DSPRawData>>;
  using FrameQueue = SequencedBulkQueue<scoped_refptr<FrameRawData>>;

  SimulateDataLoop();
  // Tests: blocks and frame bulks from these pools; a block's capacity is the frame size.
  SimulateDataLoop(scoped_refptr<MemoryFramePool> frame_pool, scoped_refptr<MemoryUsagePool> usage_pool);

  // One generation step; always WAIT.
  LoopState Run() override;

  // Before the first Start; called on the run thread at every step. Null: always on.
  void set_source_gate(std::function<bool()> board_on) { board_on_ = std::move(board_on); }

  scoped_refptr<WaveQueue> wave_queue() const { return wave_queue_; }
  scoped_refptr<FrameQueue> frame_queue() const { return frame_queue_; }
  // Waveform record bytes (header and samples) and records generated, dropped ones included.
  void GetWaveStatistics(int64_t* bytes, int64_t* records);
  // Frame bulk bytes and bulks queued.
  void GetFrameStatistics(int64_t* bytes, int64_t* bulks);
  // Records that found no block: none free, or larger than a whole block.
  int64_t dropped_records() const { return dropped_records_.load(); }

  // The channel configuration the steps use; tests may change it before the first step.
  _PELMAR_CONFIG* config_for_testing() { return &config_; }
  // Whether the scratch area (a block's size) has been made.
  bool has_scratch_for_testing() const { return scratch_ != nullptr; }

 protected:
  ~SimulateDataLoop() override;

 private:
  // The waveform pair of channel `i` for `frame`, linked into it; false without an encoder.
  bool MakeWavePair(int i, _CAN_RECORD* frame);
  // Packs the record in the scratch area (header and `byte_count` sample bytes).
  void AppendRecord(uint64_t byte_count);
  // Opens a block from the pool; false when none is free.
  bool OpenBlock();
  void CloseBlock();

  std::function<bool()> board_on_;
  uint32_t frame_count_ = 0;
  std::unique_ptr<uint8_t[]> scratch_;  // ADCRecordHead, then the samples; made by the first record
  _PELMAR_CONFIG config_;
  uint64_t next_record_number_ = 0;
  // The open block.
  uint8_t* block_data_ = nullptr;
  uint64_t block_capacity_ = 0;
  uint64_t block_used_ = 0;
  ADCRecordHead* block_first_head_ = nullptr;
  scoped_refptr<DSPRawData> current_block_;

  scoped_refptr<FrameQueue> frame_queue_;
  scoped_refptr<MemoryUsagePool> usage_pool_;
  scoped_refptr<WaveQueue> wave_queue_;
  scoped_refptr<MemoryFramePool> frame_pool_;
  ReadStatistics frame_statistics_;
  ReadStatistics wave_statistics_;
  std::atomic<int64_t> dropped_records_{0};
};

}  // namespace torvane
