// Decoding of the key board's byte stream into notifications: no I/O, so the rules are
// tested on their own.
//
// Feed each read's bytes in line order. A message cut by the end of a read is kept and
// completed by the next read (never decoded with missing bytes); an empty read (silence on
// the line) drops it. A byte that starts no known message drops the rest of its read. Keys
// follow the held-key rules: one key at a time, a release reports the key that was down.
// Owned and used by one thread (the reader).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>

#include "tastorel/key_board_protocol.h"
#include "tastorel/keyboard_notify.h"

namespace tastorel {

// Board key code -> key value.
std::map<int, int> BuildKeyMap();

class KeyBoardDecoder {
 public:
  KeyBoardDecoder();

  // The object notified; null drops every message (and logs a failed check).
  void set_notify(IKeyboardNotify* notify) { notify_ = notify; }

  // One read's bytes.
  void Feed(const uint8_t* data, size_t size);
  // A read that brought nothing: a message begun before it is dropped.
  void OnSilence() { partial_size_ = 0; }

  int held_key() const { return held_key_; }
  size_t pending_bytes() const { return partial_size_; }

 private:
  // One message (whole, or just its type byte when the type is unknown): notified, then
  // logged.
  void OnMessage(const uint8_t* message);
  void Notify(const uint8_t* message);
  void OnKeyState(uint16_t state);

  IKeyboardNotify* notify_ = nullptr;
  const std::map<int, int> key_map_;
  int held_key_ = 0;
  uint8_t partial_[kLongestMessage] = {};
  size_t partial_size_ = 0;
};

}  // namespace tastorel
