// The newest waveform events of a channel, kept for the live display: each event holds up to
// two records of each bus line (heads and payloads copied out of the written blocks).
//
// Thread: the recording engine's writer fills the ring while other threads copy events out;
// the owner (ChannelContext) serialises both under the ring's own lock.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "busforge/can_record.h"

// One waveform record as it stood in its block: the head and the samples after it.
struct StoredRecord {
  StoredRecord();

  ADCRecordHead head;
  std::vector<uint8_t> payload;
};

// One waveform event: the records of the first and second bus line (CAN-H and CAN-L, or the
// differential signal alone on the first line).
struct WaveEvent {
  WaveEvent();

  // Offers the record `head` with its head.byte_count bytes of `payload` on line `second_line`
  // of a channel with wave value `wave_value` (1 both lines, 2 one line) and event window
  // `window` (time units). True: keep collecting; false: the event is complete or was closed.
  bool AddRecord(const ADCRecordHead& head, const uint8_t* payload, bool second_line, uint8_t wave_value,
                 uint32_t window);
  // Empties the event; its buffers stay.
  void Clear();

  uint8_t complete = 0;
  std::vector<StoredRecord> first_line;
  std::vector<StoredRecord> second_line;
  uint8_t first_count = 0;
  uint8_t second_count = 0;
};

// The 20-entry event ring: the current entry collects, the oldest is the first kept.
class WaveEventRing {
 public:
  static constexpr uint32_t kEvents = 20;

  WaveEventRing();

  // Offers a record to the current event while capture is armed. When the event ends, capture
  // is disarmed and the next entry (emptied) becomes current, pushing the oldest on when the
  // ring is full.
  void Offer(const ADCRecordHead& head, const uint8_t* payload, bool second_line, uint8_t wave_value, uint32_t window);
  // Arms capture again when it is off (a channel collects one event at a time).
  void Arm() { capture_ = 1; }

  // Hands each complete event to `copy_out`, from the current entry backwards to the oldest,
  // until it answers true; whether one did.
  bool CopyNewestComplete(const std::function<bool(WaveEvent&)>& copy_out);

  uint32_t current() const { return current_; }
  uint32_t oldest() const { return oldest_; }
  uint32_t capture() const { return capture_; }
  WaveEvent& event(uint32_t i) { return events_[i % kEvents]; }

 private:
  std::vector<WaveEvent> events_;
  uint32_t oldest_ = 0;
  uint32_t current_ = 0;
  uint32_t capture_ = 1;
};
