// The pump of an IO loop: ordinary and delayed tasks plus I/O completion packets.
//
// A handle is registered with an `IOHandler` on the loop's thread. Whoever completes an
// overlapped operation (the os layer, a simulated board, a test) posts a completion packet
// {context, bytes, error} from any thread, either to the pump directly or by handle through
// `PostIOCompletion`; the loop's thread then calls the handler's `OnIOCompleted` for each packet
// in posting order, interleaved with its tasks. Packets still queued when the pump is destroyed
// are dropped. The handler must outlive its registration (until the loop ends).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>

#include "platform/base/message_pump.h"

namespace base {

// An operating-system handle value as the os layer hands it out.
using IOHandle = intptr_t;

// The record an overlapped operation is started with; the os layer fills and reads it. Same
// layout as the os layer's OVERLAPPED record, so a context's record can be handed to it.
struct Overlapped {
  uintptr_t internal;       // status while in flight, then the error
  uintptr_t internal_high;  // bytes transferred
  uint32_t offset;
  uint32_t offset_high;
  void* event;
};
static_assert(sizeof(Overlapped) == 32);
static_assert(offsetof(Overlapped, offset) == 16 && offsetof(Overlapped, event) == 24);

class MessagePumpForIO : public MessagePumpDefault {
 public:
  class IOHandler;

  // One overlapped operation in flight: its record and who receives its completion.
  // The record comes first: a context is found again from its record's address.
  struct IOContext {
    Overlapped overlapped;
    IOHandler* handler;
  };

  class IOHandler {
   public:
    virtual ~IOHandler() = default;
    // On the loop's thread. `error` is 0 on success.
    virtual void OnIOCompleted(IOContext* context, uint32_t bytes_transfered, uint32_t error) = 0;
  };

  explicit MessagePumpForIO(const TickClock* clock = nullptr);

  // Loop thread. Completions posted for `handle` go to `handler`; registering the same handle
  // again replaces the handler.
  void RegisterIOHandler(IOHandle handle, IOHandler* handler);
  // Loop thread. Forgets the handle; packets already queued are still delivered.
  void UnregisterIOHandler(IOHandle handle);

  // Any thread. Queues a packet for the handler of `handle` (or, for an unregistered handle, the
  // context's own handler) and wakes the loop. False when neither is known.
  bool PostCompletion(IOHandle handle, IOContext* context, uint32_t bytes, uint32_t error);
  // Any thread. Queues a packet for `context->handler`.
  bool PostCompletion(IOContext* context, uint32_t bytes, uint32_t error);

  // Any thread. Routes a packet to whichever IO loop registered `handle`; false when none did.
  static bool PostIOCompletion(IOHandle handle, IOContext* context, uint32_t bytes, uint32_t error);

 protected:
  ~MessagePumpForIO() override;
  bool DoExtraWork() override;

 private:
  struct Packet {
    IOHandler* handler;
    IOContext* context;
    uint32_t bytes;
    uint32_t error;
  };
  std::mutex io_mutex_;
  std::map<IOHandle, IOHandler*> handlers_;  // guarded by io_mutex_
  std::deque<Packet> packets_;               // guarded by io_mutex_
};

}  // namespace base

namespace base {
static_assert(offsetof(MessagePumpForIO::IOContext, overlapped) == 0);
}  // namespace base
