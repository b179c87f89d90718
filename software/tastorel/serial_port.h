// The key board's serial line: opened for reading and writing, not shared, synchronous, with
// the buffer sizes and time-outs a key report needs (a read ends 10 ms after the bytes pause
// and after 250 ms in all). Used by the reader thread only, opened and closed around it.
#pragma once

#include <cstdint>
#include <string>

#include "platform/os/handle.h"

namespace tastorel {

class SerialPort {
 public:
  SerialPort() = default;
  ~SerialPort() { Close(); }
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;

  // Closes an open handle first; on success the line is `bit_rate` 8N1 (parity check off),
  // buffers and time-outs set and both directions purged. Any failing step closes the handle.
  bool Open(const std::string& name, uint32_t bit_rate);
  void Close();
  bool IsOpen() const;

  // Up to `length` bytes within the time-outs (0 without an open port); -1 when the read
  // failed or the line is gone. Line errors reported by the port abort the pending receive first.
  int32_t Read(uint8_t* buffer, uint32_t length);
  // The longest a read takes, in ms.
  uint32_t read_timeout() const { return read_total_constant_; }

 private:
  os::HANDLE handle_ = os::INVALID_HANDLE_VALUE;
  uint32_t in_queue_ = 1024;
  uint32_t out_queue_ = 1024;
  uint32_t read_interval_ = 10;
  uint32_t read_total_multiplier_ = 0;
  uint32_t read_total_constant_ = 250;
  uint32_t write_total_multiplier_ = 0;
  uint32_t write_total_constant_ = 250;
};

}  // namespace tastorel
