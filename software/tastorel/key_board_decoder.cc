/*
 * Splits a byte stream into messages by their first byte, carrying a message cut across reads over
 * to the next Feed. Each message is logged and, when a notify target is set, decoded: key states
 * become key-down, key-up and power-key events, and power and temperature readings are passed on
 * from 16-bit little-endian fields. Key handling tracks one held key at a time.
 */
#include "tastorel/key_board_decoder.h"

#include <fmt/printf.h>

#include <algorithm>
#include <cstring>

#include "platform/base/logging.h"

namespace tastorel {
namespace {

uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

}  // namespace

std::map<int, int> BuildKeyMap() {
  return {
      {0x0000, 0},   // no key down
      {0x0010, 2},   // up
      {0x0004, 3},   // down
      {0x0800, 4},   // focus back
      {0x0008, 5},   // focus forward
      {0x0001, 6},   // cancel
      {0x0002, 7},   // OK
      {0x0020, 8},   // activate
      {0x0040, 10},  // F1
      {0x0080, 11},  // F2
      {0x0400, 12},  // F3
      {0x0100, 13},  // F4
      {0x0200, 14},  // F5
  };
}

KeyBoardDecoder::KeyBoardDecoder() : key_map_(BuildKeyMap()) {}

void KeyBoardDecoder::Feed(const uint8_t* data, size_t size) {
  size_t pos = 0;
  if (partial_size_ > 0) {
    // A partial message is kept only after its size was known, so need is above zero; with 4 bytes
    // of a 6-byte message held, 2 more are taken.
    const size_t need = MessageSize(partial_[0]) - partial_size_;
    const size_t take = std::min(need, size);
    memcpy(partial_ + partial_size_, data, take);
    partial_size_ += take;
    pos = take;
    if (take < need) return;
    partial_size_ = 0;
    OnMessage(partial_);
  }
  while (pos < size) {
    const size_t length = MessageSize(data[pos]);
    // An unknown first byte leaves no way to find the next message boundary.
    if (length == 0) {
      OnMessage(data + pos);  // unknown: nothing is notified, and the rest of the read goes
      return;
    }
    if (size - pos < length) {
      memcpy(partial_, data + pos, size - pos);
      partial_size_ = size - pos;
      return;
    }
    OnMessage(data + pos);
    pos += length;
  }
}

void KeyBoardDecoder::OnMessage(const uint8_t* message) {
  Notify(message);
  switch (message[0]) {
    case kKeyMessage:
      LOG(INFO) << fmt::sprintf("KEY %X", U16(message + 1));
      break;
    case kVoltageMessage:
      LOG(INFO) << "VOLTAGE";
      break;
    case kTemperatureMessage:
      LOG(INFO) << "TEMP";
      break;
  }
}

void KeyBoardDecoder::Notify(const uint8_t* message) {
  CHECK_OR_RETURN(notify_, );
  switch (message[0]) {
    case kKeyMessage:
      OnKeyState(U16(message + 1));
      break;
    case kVoltageMessage:
      notify_->OnPowerStatus(message[1], U16(message + 2), U16(message + 4));
      break;
    case kTemperatureMessage:
      notify_->OnTemperature(static_cast<int16_t>(U16(message + 1)), static_cast<int16_t>(U16(message + 3)));
      break;
  }
}

void KeyBoardDecoder::OnKeyState(uint16_t state) {
  if (state == kPowerKeyState) {
    notify_->OnPowerKey();
    return;
  }
  // The power state is compared raw; other states are flipped by kKeyStateMask before the lookup.
  auto it = key_map_.find(state ^ kKeyStateMask);
  if (it == key_map_.end()) return;
  const int key_value = it->second;
  // While OK (7) is held, pressing up as well is ignored; only the all-released state (0) ends it,
  // with OnKeyUp(7).
  if (held_key_ != 0 && key_value != 0) return;  // a second key while one is down
  if (key_value == held_key_) return;            // a release with no key held
  CHECK_OR_RETURN(key_value >= kKeyMin && key_value < kKeyMax, );
  if (key_value != 0) {
    notify_->OnKeyDown(key_value);
    held_key_ = key_value;
  } else {
    notify_->OnKeyUp(held_key_);
    held_key_ = 0;
  }
}

}  // namespace tastorel
