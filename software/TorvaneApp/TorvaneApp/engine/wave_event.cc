#include "TorvaneApp/TorvaneApp/engine/wave_event.h"

#include <cstring>

namespace {

// Payload room reserved per stored record, so that typical records are copied without
// allocating on the writer thread.
constexpr size_t kPayloadReserve = 0x8000;

void Store(StoredRecord& record, const ADCRecordHead& head, const uint8_t* payload) {
  std::memcpy(&record.head, &head, sizeof(head));
  const size_t bytes = payload != nullptr ? head.byte_count : 0;
  record.payload.assign(payload, payload + bytes);
}

// Whether `stored` lies more than `window` before `newer`, counting as the device's clock does
// (a record newer than the stored one always does).
bool OutsideWindow(const StoredRecord& stored, const ADCRecordHead& newer, uint32_t window) {
  return stored.head.time_stamp - newer.time_stamp > window;
}

}  // namespace

StoredRecord::StoredRecord() {
  std::memset(&head, 0, sizeof(head));
  payload.reserve(kPayloadReserve);
}

WaveEvent::WaveEvent() : first_line(2), second_line(2) {}

bool WaveEvent::AddRecord(const ADCRecordHead& head, const uint8_t* payload, bool second, uint8_t wave_value,
                          uint32_t window) {
  if (second) {
    if (second_count < 2) {
      if (second_count == 0 && first_count == 1 && head.record_number > first_line[0].head.record_number) {
        first_count = 0;  // a newer record began: the stored first line belonged to an older one
      }
      if (second_count == 1 && OutsideWindow(second_line[0], head, window)) {
        complete = 1;
        return false;
      }
      Store(second_line[second_count++], head, payload);
    }
  } else if (first_count < 2) {
    if (wave_value == 1 && first_count == 0 && second_count == 1 &&
        head.record_number > second_line[0].head.record_number) {
      second_count = 0;
    }
    if (first_count == 1 && OutsideWindow(first_line[0], head, window)) {
      complete = 1;
      return false;
    }
    Store(first_line[first_count++], head, payload);
  }
  complete = wave_value == 1 ? (first_count >= 1 && second_count >= 1) : first_count >= 1;
  return !complete;
}

void WaveEvent::Clear() {
  complete = 0;
  first_count = 0;
  second_count = 0;
}

WaveEventRing::WaveEventRing() : events_(kEvents) {}

void WaveEventRing::Offer(const ADCRecordHead& head, const uint8_t* payload, bool second_line, uint8_t wave_value,
                          uint32_t window) {
  if (capture_ == 0) return;
  if (events_[current_].AddRecord(head, payload, second_line, wave_value, window)) return;
  capture_ = 0;
  current_ = (current_ + 1) % kEvents;
  if (current_ == oldest_) oldest_ = (oldest_ + 1) % kEvents;
  events_[current_].Clear();
}

bool WaveEventRing::CopyNewestComplete(const std::function<bool(WaveEvent&)>& copy_out) {
  for (uint32_t i = current_;; i = (i + kEvents - 1) % kEvents) {
    if (events_[i].complete != 0 && copy_out(events_[i])) return true;
    if (i == oldest_) return false;
  }
}
