// The pump of an IO loop: ordinary and delayed tasks plus I/O completion packets.
//
// A handle is registered with an `IOHandler` on the loop's thread. Whoever completes an
// overlapped operation (the os layer, a simulated board, a test) posts a completion packet
// {context, bytes, error} from any thread, either to the pump directly or by handle through
// `PostIOCompletion`; the loop's thread then calls the handler's `OnIOCompleted` for each packet
// in posting order, interleaved with its tasks. Packets still queued when the pump is destroyed
// are dropped. The handler must outlive its registration (until the loop ends).
// The pump also watches file descriptors (sockets, pipes) on the loop's thread: a watcher is told
// when its descriptor can be read or written without blocking.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <vector>

#include "platform/base/lock.h"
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

// Locks: the handle registry's lock (registry_mu_, shared by every pump) before a pump's io_mu_.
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

  // Told on the loop's thread when a watched descriptor is ready (a closed peer or an error
  // counts as readable, so the reader sees it).
  class Watcher {
   public:
    virtual ~Watcher() = default;
    virtual void OnFileCanReadWithoutBlocking(int fd) = 0;
    virtual void OnFileCanWriteWithoutBlocking(int fd) = 0;
  };

  enum Mode { WATCH_READ = 1, WATCH_WRITE = 2, WATCH_READ_WRITE = 3 };

  // One watch, owned by the watching code, on the loop's thread. Destroying it stops the watch;
  // it must not outlive the pump's loop unless stopped first.
  class FileDescriptorWatcher {
   public:
    FileDescriptorWatcher() = default;
    ~FileDescriptorWatcher() { StopWatchingFileDescriptor(); }
    FileDescriptorWatcher(const FileDescriptorWatcher&) = delete;
    FileDescriptorWatcher& operator=(const FileDescriptorWatcher&) = delete;
    bool StopWatchingFileDescriptor();

   private:
    friend class MessagePumpForIO;
    MessagePumpForIO* pump_ = nullptr;
    int fd_ = -1;
  };

  explicit MessagePumpForIO(const TickClock* clock = nullptr);

  // Loop thread. Watches `fd` for `mode` until stopped (`persistent`) or until the first event.
  // Watching a descriptor again through the same controller replaces the mode and watcher;
  // false for a negative descriptor or one watched through another controller.
  bool WatchFileDescriptor(int fd, bool persistent, int mode, FileDescriptorWatcher* controller, Watcher* watcher);
  void ScheduleWork() override;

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
  void WaitForWork(const TimeTicks& delayed_work_time) override;

 private:
  struct Packet {
    IOHandler* handler;
    IOContext* context;
    uint32_t bytes;
    uint32_t error;
  };
  struct Watch {
    FileDescriptorWatcher* controller;
    Watcher* watcher;
    int mode;
    bool persistent;
  };
  struct Ready {
    int fd;
    bool readable;
    bool writable;
  };
  void StopWatching(int fd);
  // Waits up to `timeout_ms` (-1: no limit) for a wake-up or a watched descriptor; ready
  // descriptors are queued for DispatchReady. True when a wake-up was consumed.
  bool Poll(int timeout_ms);
  bool DispatchReady();

  int wakeup_fd_ = -1;            // eventfd; written by ScheduleWork from any thread
  std::map<int, Watch> watches_;  // loop thread only
  std::vector<Ready> ready_;      // loop thread only
  // Which pump registered each handle, for completions posted by handle alone; shared by every
  // pump. Taken before io_mu_: a post by handle holds it throughout, so the pump cannot go away.
  static Lock registry_mu_;
  static std::map<IOHandle, MessagePumpForIO*>& Registry() EXCLUSIVE_LOCKS_REQUIRED(registry_mu_);

  Lock io_mu_ ACQUIRED_AFTER(registry_mu_);
  std::map<IOHandle, IOHandler*> handlers_ GUARDED_BY(io_mu_);
  std::deque<Packet> packets_ GUARDED_BY(io_mu_);
};

}  // namespace base

namespace base {
static_assert(offsetof(MessagePumpForIO::IOContext, overlapped) == 0);
}  // namespace base
