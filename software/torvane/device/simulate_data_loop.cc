/*
 * Generates simulated acquisition data one step at a time. Run invents a CAN record for each
 * enabled channel. MakeWavePair writes a CANH and a CANL waveform record through the scratch area
 * and links the frame to them. AppendRecord packs each record into the open block, which OpenBlock
 * takes from the frame pool and CloseBlock pushes to the wave queue. The block pointer, data,
 * capacity, fill level and first header are always set or cleared together.
 */
#include "torvane/device/simulate_data_loop.h"

#include <cstdlib>
#include <cstring>

#include "busforge/can_encoder.h"
#include "platform/base/trace_event.h"
#include "platform/os/tick.h"

namespace torvane {

namespace {

// Sizes the frames array in Run, so config_.can must hold no more than this many channels.
constexpr int kCanChannels = 8;
constexpr int kWaveChannels = 4;
// The scratch area: one record of at most a block's size.
constexpr uint64_t kScratchSize = kBulkFrameSize;
constexpr uint64_t kHeadSize = sizeof(ADCRecordHead);
// 10 ns units per millisecond.
constexpr uint64_t kTicksPerMs = 100000;

// Rounds up to the next multiple of kADCRecordAlign; with an alignment of 8, 13 becomes 16 and 16
// stays 16.
uint64_t AlignUp(uint64_t offset) { return (offset + kADCRecordAlign - 1) / kADCRecordAlign * kADCRecordAlign; }

}  // namespace

SimulateDataLoop::SimulateDataLoop()
    : SimulateDataLoop(new MemoryFramePool(kBulkFrameSize, kBulkFramePoolSize),
                       new MemoryUsagePool(kSimulateFrameBudget)) {}

SimulateDataLoop::SimulateDataLoop(scoped_refptr<MemoryFramePool> frame_pool, scoped_refptr<MemoryUsagePool> usage_pool)
    : frame_queue_(new FrameQueue(false, true)),
      usage_pool_(std::move(usage_pool)),
      wave_queue_(new WaveQueue(false, true)),
      frame_pool_(std::move(frame_pool)) {
  // Zeroes every field first, so only the enable, rate, btr and gain fields set below are
  // non-zero.
  std::memset(&config_, 0, sizeof(config_));
  for (_CAN_CHNL_CONFIG& can : config_.can) {
    can.enable = 1;
    can.baud_rate = 1000;
    can.btr = 100;
  }
  for (_WAVE_CHNL_CONFIG& wave : config_.wave) {
    wave.enable = 1;
    wave.sample_rate = 0xA00000;
    wave.canh_sense = 4;
    wave.canh_offset = 0;
    wave.canl_sense = 4;
    wave.canl_offset = 0;
  }
  SetFrequency(1000.0);
}

SimulateDataLoop::~SimulateDataLoop() = default;

void SimulateDataLoop::GetWaveStatistics(int64_t* bytes, int64_t* records) { wave_statistics_.Get(bytes, records); }

void SimulateDataLoop::GetFrameStatistics(int64_t* bytes, int64_t* bulks) { frame_statistics_.Get(bytes, bulks); }

DataCollecter::LoopState SimulateDataLoop::Run() {
  TRACE_EVENT0("SimulateDataLoop", "Simulate");
  if (board_on_ && !board_on_()) return WAIT;
  _CAN_RECORD frames[kCanChannels];
  int count = 0;
  for (int i = 0; i < kCanChannels; ++i) {
    if (!config_.can[i].enable) continue;
    _CAN_RECORD& frame = frames[count++];
    std::memset(&frame, 0, sizeof(frame));
    // For example, a tick count of 5 gives a stamp of 500000.
    frame.time_stamp = uint64_t{os::GetTickCount()} * kTicksPerMs;
    frame.channel = static_cast<uint64_t>(i);
    ++frame_count_;
    // The running count wraps at 32 bits and becomes the identifier and the first four data bytes,
    // so consecutive frames differ.
    frame.body.identifier = frame_count_;
    std::memcpy(frame.body.data, &frame_count_, sizeof(frame_count_));
    frame.body.dlc = static_cast<uint8_t>(std::rand() % 9);
    frame.body.extended = static_cast<uint8_t>(std::rand() % 2);
    frame.body.remote = static_cast<uint8_t>(std::rand() % 2);
    // MakeWavePair's result is ignored; without an encoder the frame's wave fields stay zero from
    // the memset.
    if (i < kWaveChannels && config_.wave[i].enable) MakeWavePair(i, &frame);
  }
  if (count == 0) return WAIT;
  const int bytes = count * static_cast<int>(sizeof(_CAN_RECORD));
  scoped_refptr<PooledFrameRawData> bulk(new PooledFrameRawData(usage_pool_));
  if (!bulk->Alloc(bytes)) return WAIT;  // the budget is used up: this step's frames are dropped
  std::memcpy(bulk->data(), frames, bytes);
  bulk->set_size(bytes);
  frame_queue_->Push(bulk);
  frame_statistics_.Update(bytes);
  return WAIT;
}

bool SimulateDataLoop::MakeWavePair(int i, _CAN_RECORD* frame) {
  const _CAN_CHNL_CONFIG& can = config_.can[i];
  const _WAVE_CHNL_CONFIG& wave = config_.wave[i];
  // Integer division: a zero baud rate gives zero samples per bit, and for example 2000000 over
  // 1000 gives 2000.
  const uint32_t samples_per_bit = can.baud_rate == 0 ? 0 : wave.sample_rate / can.baud_rate;
  ICANEncoder* encoder = GetCANEncoder();
  if (encoder == nullptr) return false;  // the frame goes unlinked
  encoder->Encode(&frame->body);
  const uint32_t bits = encoder->GetBitCount();
  encoder->Release();
  // Bits times samples per bit; for example, 100 bits at 2000 gives 200000 sample bytes.
  const uint64_t byte_count = uint64_t{samples_per_bit} * bits;

  // Made by the first record, so a loop that never runs (a recorder's) keeps no 10 MiB.
  if (!scratch_) scratch_.reset(new uint8_t[kScratchSize]());
  auto* head = reinterpret_cast<ADCRecordHead*>(scratch_.get());
  // Both records of the pair share this number, which the frame later carries as wave_record.
  const uint64_t record_number = next_record_number_++;
  // Only the header is written; the sample bytes after it keep the zeros the scratch area was made
  // with.
  std::memset(head, 0, sizeof(*head));
  head->record_number = record_number;
  head->time_stamp = frame->time_stamp;
  head->byte_count = static_cast<uint32_t>(byte_count);
  head->btr = can.btr;
  head->input = static_cast<uint8_t>(2 * i);
  head->gain = wave.canh_sense;
  head->offset = static_cast<int16_t>(wave.canh_offset);
  AppendRecord(byte_count);
  // The second record differs only in input, gain and offset: even inputs carry CANH, odd ones
  // CANL.
  head->input = static_cast<uint8_t>(2 * i + 1);
  head->gain = wave.canl_sense;
  head->offset = static_cast<int16_t>(wave.canl_offset);
  AppendRecord(byte_count);

  frame->wave_record = record_number;
  // Channel 1 selects 3 and 2; channel 2 selects 1 and 0.
  frame->wave_select1 = static_cast<uint64_t>((2 * i + 1) % 4);
  frame->wave_select2 = static_cast<uint64_t>((2 * i) % 4);
  frame->wave_start = 0;
  frame->wave_length = static_cast<uint32_t>(byte_count);
  return true;
}

void SimulateDataLoop::AppendRecord(uint64_t byte_count) {
  const uint64_t size = kHeadSize + byte_count;
  wave_statistics_.Update(static_cast<int64_t>(size));
  // Larger than the scratch area or any block: it can never be placed.
  if (size > kScratchSize || size > static_cast<uint64_t>(frame_pool_->frame_size())) {
    ++dropped_records_;
    return;
  }
  if (current_block_) {
    const uint64_t offset = AlignUp(block_used_);
    if (offset + size <= block_capacity_) {
      std::memcpy(block_data_ + offset, scratch_.get(), size);
      block_used_ = offset + size;
      // The block's record count lives in the header of its first record.
      ++block_first_head_->block_record_count;
      return;
    }
    // The full block goes to the wave queue before a new one is tried, so a failing OpenBlock
    // drops only this record.
    CloseBlock();
  }
  if (!OpenBlock()) {
    ++dropped_records_;
    return;
  }
  // The copy overwrites the first header with the scratch header, whose count field is zero from
  // its memset, so the increment below must come after it.
  std::memcpy(block_data_, scratch_.get(), size);
  block_used_ = size;
  ++block_first_head_->block_record_count;
}

bool SimulateDataLoop::OpenBlock() {
  scoped_refptr<DSPRawData> block(new DSPRawData(frame_pool_));
  // When the pool has no free block, no state changes and the loop stays without an open block.
  if (!block->alloc_ok()) return false;
  current_block_ = std::move(block);
  block_data_ = current_block_->data();
  block_capacity_ = static_cast<uint64_t>(current_block_->capacity());
  block_used_ = 0;
  block_first_head_ = reinterpret_cast<ADCRecordHead*>(block_data_);
  block_first_head_->block_record_count = 0;
  return true;
}

void SimulateDataLoop::CloseBlock() {
  // The size is the bytes used, so the consumer sees only packed records; the reset fields make
  // the next AppendRecord open a fresh block.
  current_block_->set_size(static_cast<int>(block_used_));
  wave_queue_->Push(current_block_);
  current_block_ = nullptr;
  block_data_ = nullptr;
  block_capacity_ = 0;
  block_used_ = 0;
  block_first_head_ = nullptr;
}

}  // namespace torvane
