#include "platform/base/message_pump_io.h"

#include <errno.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>

#include "platform/base/logging.h"

namespace base {

Lock MessagePumpForIO::registry_mu_;

std::map<IOHandle, MessagePumpForIO*>& MessagePumpForIO::Registry() {
  static auto* pumps = new std::map<IOHandle, MessagePumpForIO*>;
  return *pumps;
}

MessagePumpForIO::MessagePumpForIO(const TickClock* clock)
    : MessagePumpDefault(clock), wakeup_fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  FATAL_CHECK(wakeup_fd_ >= 0);
}

MessagePumpForIO::~MessagePumpForIO() {
  RemoveClockHook();  // no clock wake-up may write to the descriptor once it is closed
  {
    // Likewise no completion posted by handle: once the pump is out of the registry (under its
    // lock, which such a post holds throughout) nothing can reach it any more.
    AutoLock lock(registry_mu_);
    std::map<IOHandle, MessagePumpForIO*>& pumps = Registry();
    for (auto it = pumps.begin(); it != pumps.end();) {
      if (it->second == this)
        it = pumps.erase(it);
      else
        ++it;
    }
  }
  for (auto& [fd, watch] : watches_) watch.controller->pump_ = nullptr;
  close(wakeup_fd_);
}

void MessagePumpForIO::RegisterIOHandler(IOHandle handle, IOHandler* handler) {
  {
    AutoLock lock(io_mu_);
    handlers_[handle] = handler;
  }
  AutoLock lock(registry_mu_);
  Registry()[handle] = this;
}

void MessagePumpForIO::UnregisterIOHandler(IOHandle handle) {
  {
    AutoLock lock(io_mu_);
    handlers_.erase(handle);
  }
  AutoLock lock(registry_mu_);
  std::map<IOHandle, MessagePumpForIO*>& pumps = Registry();
  auto it = pumps.find(handle);
  if (it != pumps.end() && it->second == this) pumps.erase(it);
}

bool MessagePumpForIO::PostCompletion(IOHandle handle, IOContext* context, uint32_t bytes, uint32_t error) {
  {
    AutoLock lock(io_mu_);
    auto it = handlers_.find(handle);
    IOHandler* handler = it != handlers_.end() ? it->second : (context ? context->handler : nullptr);
    if (!handler) return false;
    packets_.push_back({handler, context, bytes, error});
  }
  ScheduleWork();
  return true;
}

bool MessagePumpForIO::PostCompletion(IOContext* context, uint32_t bytes, uint32_t error) {
  if (!context || !context->handler) return false;
  {
    AutoLock lock(io_mu_);
    packets_.push_back({context->handler, context, bytes, error});
  }
  ScheduleWork();
  return true;
}

bool MessagePumpForIO::PostIOCompletion(IOHandle handle, IOContext* context, uint32_t bytes, uint32_t error) {
  // The registry lock is held while posting so the pump cannot go away meanwhile.
  AutoLock lock(registry_mu_);
  std::map<IOHandle, MessagePumpForIO*>& pumps = Registry();
  auto it = pumps.find(handle);
  if (it == pumps.end()) return false;
  return it->second->PostCompletion(handle, context, bytes, error);
}

void MessagePumpForIO::ScheduleWork() {
  uint64_t one = 1;
  ssize_t n = write(wakeup_fd_, &one, sizeof one);
  (void)n;  // a full counter already means "wake up"
}

bool MessagePumpForIO::WatchFileDescriptor(int fd, bool persistent, int mode, FileDescriptorWatcher* controller,
                                           Watcher* watcher) {
  if (fd < 0 || !controller || !watcher || (mode & WATCH_READ_WRITE) == 0) return false;
  auto it = watches_.find(fd);
  if (it != watches_.end() && it->second.controller != controller) return false;
  if (controller->pump_ && (controller->pump_ != this || controller->fd_ != fd))
    controller->StopWatchingFileDescriptor();
  watches_[fd] = {controller, watcher, mode, persistent};
  controller->pump_ = this;
  controller->fd_ = fd;
  return true;
}

void MessagePumpForIO::StopWatching(int fd) {
  watches_.erase(fd);
  for (Ready& r : ready_)
    if (r.fd == fd) r.readable = r.writable = false;  // a pending event of a stopped watch is dropped
}

bool MessagePumpForIO::FileDescriptorWatcher::StopWatchingFileDescriptor() {
  if (!pump_) return false;
  pump_->StopWatching(fd_);
  pump_ = nullptr;
  fd_ = -1;
  return true;
}

void MessagePumpForIO::WaitForWork(const TimeTicks& delayed_work_time) {
  int timeout_ms = -1;
  if (!delayed_work_time.is_null() && !clock()->IsManual()) {
    TimeDelta left = delayed_work_time - clock()->NowTicks();
    timeout_ms =
        left > TimeDelta() ? static_cast<int>(std::min<int64_t>(left.InMillisecondsRoundedUp(), INT32_MAX)) : 0;
  }
  Poll(timeout_ms);
}

bool MessagePumpForIO::Poll(int timeout_ms) {
  std::vector<pollfd> fds;
  fds.push_back({wakeup_fd_, POLLIN, 0});
  for (const auto& [fd, watch] : watches_) {
    short events = 0;
    if (watch.mode & WATCH_READ) events |= POLLIN;
    if (watch.mode & WATCH_WRITE) events |= POLLOUT;
    fds.push_back({fd, events, 0});
  }
  int n = poll(fds.data(), fds.size(), timeout_ms);
  if (n <= 0) return false;  // time-out or interrupted: the loop checks its work again
  bool woken = fds[0].revents != 0;
  if (woken) {
    uint64_t count;
    ssize_t r = read(wakeup_fd_, &count, sizeof count);
    (void)r;
  }
  for (size_t i = 1; i < fds.size(); ++i) {
    short ev = fds[i].revents;
    if (!ev) continue;
    bool failed = ev & (POLLHUP | POLLERR | POLLNVAL);
    ready_.push_back({fds[i].fd, (ev & POLLIN) || failed, (ev & POLLOUT) || (failed && (fds[i].events & POLLOUT))});
  }
  return woken;
}

bool MessagePumpForIO::DispatchReady() {
  std::vector<Ready> ready;
  ready.swap(ready_);
  bool did = false;
  for (size_t i = 0; i < ready.size(); ++i) {
    const int fd = ready[i].fd;
    for (int pass = 0; pass < 2; ++pass) {
      bool want = pass == 0 ? ready[i].readable : ready[i].writable;
      // Looked up again each time: a callback may have stopped or replaced the watch.
      auto it = watches_.find(fd);
      if (!want || it == watches_.end()) continue;
      int bit = pass == 0 ? WATCH_READ : WATCH_WRITE;
      if (!(it->second.mode & bit)) continue;
      Watcher* watcher = it->second.watcher;
      if (!it->second.persistent) it->second.controller->StopWatchingFileDescriptor();
      did = true;
      if (pass == 0)
        watcher->OnFileCanReadWithoutBlocking(fd);
      else
        watcher->OnFileCanWriteWithoutBlocking(fd);
    }
  }
  return did;
}

bool MessagePumpForIO::DoExtraWork() {
  // A look without waiting, so that a loop run until idle also sees ready descriptors.
  // A wake-up consumed here counts as work, so the loop looks at its tasks again before waiting.
  bool did = ready_.empty() && !watches_.empty() && Poll(0);
  did |= DispatchReady();
  // Deliver only the packets queued so far; new ones wait for the next round, so tasks interleave.
  std::deque<Packet> batch;
  {
    AutoLock lock(io_mu_);
    batch.swap(packets_);
  }
  for (const Packet& p : batch) p.handler->OnIOCompleted(p.context, p.bytes, p.error);
  return did || !batch.empty();
}

}  // namespace base
