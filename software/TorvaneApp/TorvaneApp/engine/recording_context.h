// RecordingContext: the state of one recording run, alive from the run's start until the next
// run starts or the engine is released. It holds the device and the project of the run (neither
// owned; both outlive the run's threads), the two write slots of the raw waveform files, the
// frame read buffer, the eight channel contexts with the capture counter they share, and the
// map from analogue inputs to channels. The run's threads and the live data interface read it
// through a shared reference, so a context still being read outlives its replacement.
//
// Threads: Build runs before the context is shared. The stop and disk-full flags and the
// counters are atomics (any thread); the slots and the run's own state below belong to the
// writer thread, the frame buffer and the lost-frame counts to the reader thread.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

#include "TorvaneApp/TorvaneApp/engine/channel_context.h"
#include "TorvaneApp/TorvaneApp/engine/write_slot.h"
#include "communication/large_block.h"
#include "platform/base/time.h"
#include "platform/os/window_message.h"
#include "torvane/device/pelmar_interface.h"

// The analogue inputs of the waveform channels (byte 16 of a record head) and the CAN channel
// each belongs to; the second-line flag marks the second input of a channel recording both
// bus lines. An input no enabled waveform channel takes belongs to none: its records are left
// out, never filed under another channel.
constexpr uint8_t kNoChannel = 0xFF;
struct InputMapEntry {
  uint8_t channel = kNoChannel;
  uint8_t second_line = 0;
};
using InputMap = std::array<InputMapEntry, kWaveChannels>;

// The map the device configuration gives: waveform channel i in mode 0 takes inputs 2(i/2) and
// 2(i/2)+1 (the second as its second line), in any other mode input i. An input two channels
// take (a configuration every path refuses) belongs to none.
InputMap MakeInputMap(const _PELMAR_CONFIG& config);

// The limit on the time between the records of one waveform event: sample rate x 10 / bit
// rate (32-bit arithmetic); 0 for a bit rate of 0.
uint32_t EventWindow(uint32_t sample_rate, uint32_t bit_rate);

class RecordingContext {
 public:
  static constexpr unsigned kChannels = 8;
  // Frame records taken from the device at a time.
  static constexpr uint32_t kFrameBatch = 0x100000;

  RecordingContext();
  RecordingContext(const RecordingContext&) = delete;
  RecordingContext& operator=(const RecordingContext&) = delete;
  ~RecordingContext();

  // Sets the run up: slots on the project's raw files, the configuration read from the device,
  // the input map, the project's waveform modes from that configuration, the enabled channels,
  // the frame buffer. A part that cannot be set up (a missing file) fails later, through
  // the run's fault handling.
  void Build(IPelmar* device, IProject* project, os::HWND main_window);

  // Channel 0 to 7.
  ChannelContext& channel(unsigned index) { return *channels_[index]; }
  IPelmar* device() const { return device_; }
  IProject* project() const { return project_; }
  os::HWND main_window() const { return main_window_; }
  WriteSlot& slot(unsigned k) { return *slots_[k]; }
  // A slot whose write never completed: it is kept for the rest of the process (the system may
  // still write into its record), and a failed slot without file takes its place.
  void AbandonSlot(unsigned k);
  const InputMap& input_map() const { return input_map_; }
  _CAN_RECORD* frame_buffer() { return frame_buffer_ ? frame_buffer_->data() : nullptr; }
  uint32_t frame_buffer_size() const { return frame_buffer_size_; }

  // Set by RequestStop (any thread).
  std::atomic<bool> stop{false};
  // When the stop was asked for.
  std::atomic<int64_t> stop_ticks{0};
  // A write failed in this run; reported once by kDiskFullMsg.
  std::atomic<bool> disk_full{false};
  std::atomic<bool> disk_full_reported{false};
  // The device was seen recording in this run.
  std::atomic<bool> device_recorded{false};
  // The device stayed away from recording for the stop bound without a stop: the run is over.
  std::atomic<bool> device_away{false};
  // The device did not drain within the bound after the stop.
  std::atomic<bool> given_up{false};
  // Blocks taken and given back unwritten because neither raw file could take them.
  std::atomic<uint64_t> blocks_lost{0};
  // Waveform records of inputs no channel took at the start, left out.
  std::atomic<uint64_t> unmapped_records{0};
  // Frames of each channel without room after the stop.
  std::array<std::atomic<uint64_t>, kChannels> frames_lost{};
  // When the device was last seen recording (the run's start until it is): without a stop, a
  // device that stays away from recording longer than the stop bound ends the run.
  std::atomic<int64_t> recording_seen_ticks{0};
  // The clock of the stop bound, and how long the device may take to drain after the stop.
  const base::TickClock* clock = base::DefaultTickClock::GetInstance();
  base::TimeDelta stop_bound = base::TimeDelta::FromSeconds(30);
  // Wakes the run's threads early (a stop); manual-reset.
  os::HANDLE wake_event() const { return wake_event_.get(); }

 private:
  CaptureCounter capture_counter_{0};
  std::array<std::unique_ptr<ChannelContext>, kChannels> channels_;
  IPelmar* device_ = nullptr;
  IProject* project_ = nullptr;
  os::HWND main_window_ = nullptr;
  std::array<std::unique_ptr<WriteSlot>, 2> slots_;
  InputMap input_map_{};
  std::unique_ptr<comm::KeptArray<_CAN_RECORD>> frame_buffer_;
  uint32_t frame_buffer_size_ = 0;
  os::ScopedHandle wake_event_;
};
