// The key-board service object: one per process, created on first use of StartTastorel or
// StopTastorel and deleted by the at-exit manager.
//
// Start and Stop are called from one thread (the host's start-up and shut-down); between them
// the reader thread owns the port, the read buffer and the decoder. The notification object
// is the caller's and must outlive Stop.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "platform/os/handle.h"
#include "tastorel/key_board_decoder.h"
#include "tastorel/keyboard_notify.h"
#include "tastorel/serial_port.h"

namespace tastorel {

class KeyBoardProxy {
 public:
  static constexpr uint32_t kBitRate = 115200;
  static constexpr uint32_t kReadBufferSize = 1024;

  KeyBoardProxy();
  ~KeyBoardProxy();
  KeyBoardProxy(const KeyBoardProxy&) = delete;
  KeyBoardProxy& operator=(const KeyBoardProxy&) = delete;

  static KeyBoardProxy* GetInstance();

  // Reads the port name from "app_config.xml" of the program folder and opens the port.
  bool Init();
  // Init, then the reader; false (nothing started) when Init fails.
  bool Start(IKeyboardNotify* notify, const std::string& reserved);
  // Sets the stop event and waits for the reader (called from a notification, it only sets it).
  void Stop();

  const std::string& port_name() const { return port_name_; }
  // Whether the reader thread runs (it ends once the stop event is set).
  bool IsReading() const { return reading_.load(); }

 private:
  void KeyBoardThreadProc();
  // One read and its decoding; with the line lost, one attempt to open it again.
  void ReadMessages();
  // Waits the current pause (or for the stop), then opens the port; a failure doubles the pause.
  void Reopen();

  IKeyboardNotify* notify_ = nullptr;
  std::string reserved_;
  SerialPort port_;
  std::string port_name_ = "\\\\.\\COM1";
  uint32_t bit_rate_ = kBitRate;
  std::unique_ptr<uint8_t[]> read_buffer_;
  os::HANDLE stop_event_ = nullptr;  // named, so a peer can end the reader
  uint32_t reopen_delay_ms_ = 0;
  KeyBoardDecoder decoder_;
  std::thread reader_;
  std::atomic<bool> reading_{false};
};

}  // namespace tastorel
