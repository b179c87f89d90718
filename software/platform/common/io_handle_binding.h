// Delivers the overlapped completions of an os handle to the IO loop of the calling thread.
//
// Created on an IO loop's thread (common thread 3) for a handle opened for overlapped I/O that
// is not bound to a port yet. Each transfer issued on the handle with the record of a
// `base::MessagePumpForIO::IOContext` then reaches the handler's `OnIOCompleted` on that loop
// with the context, the byte count and the error (0 on success). A small forwarding thread moves
// the packets from the handle's completion port to the loop. The binding is owned by whoever
// owns the handle and is destroyed before the handle is closed and before the loop ends (then
// packets not yet forwarded are dropped); the handler must outlive it.
#pragma once

#include <memory>
#include <thread>

#include "platform/base/message_pump_io.h"
#include "platform/os/handle.h"

namespace common {

class IOHandleBinding {
 public:
  // Null when the calling thread has no IO loop or the handle cannot be bound to a port.
  static std::unique_ptr<IOHandleBinding> Create(os::HANDLE handle, base::MessagePumpForIO::IOHandler* handler);
  ~IOHandleBinding();
  IOHandleBinding(const IOHandleBinding&) = delete;
  IOHandleBinding& operator=(const IOHandleBinding&) = delete;

 private:
  IOHandleBinding(os::HANDLE handle, os::HANDLE port);
  void Forward();

  os::HANDLE handle_;
  os::HANDLE port_;
  std::thread thread_;
};

}  // namespace common
