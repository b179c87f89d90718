#include "platform/base/message_pump_io.h"

#include <mutex>

namespace base {

namespace {
// Which IO pump registered each handle, for completions posted by handle alone.
struct HandleRegistry {
  std::mutex mutex;
  std::map<IOHandle, MessagePumpForIO*> pumps;
};
HandleRegistry& Registry() {
  static HandleRegistry* r = new HandleRegistry;
  return *r;
}
}  // namespace

MessagePumpForIO::MessagePumpForIO(const TickClock* clock) : MessagePumpDefault(clock) {}

MessagePumpForIO::~MessagePumpForIO() {
  HandleRegistry& r = Registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  for (auto it = r.pumps.begin(); it != r.pumps.end();) {
    if (it->second == this)
      it = r.pumps.erase(it);
    else
      ++it;
  }
}

void MessagePumpForIO::RegisterIOHandler(IOHandle handle, IOHandler* handler) {
  {
    std::lock_guard<std::mutex> lock(io_mutex_);
    handlers_[handle] = handler;
  }
  HandleRegistry& r = Registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.pumps[handle] = this;
}

void MessagePumpForIO::UnregisterIOHandler(IOHandle handle) {
  {
    std::lock_guard<std::mutex> lock(io_mutex_);
    handlers_.erase(handle);
  }
  HandleRegistry& r = Registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  auto it = r.pumps.find(handle);
  if (it != r.pumps.end() && it->second == this) r.pumps.erase(it);
}

bool MessagePumpForIO::PostCompletion(IOHandle handle, IOContext* context, uint32_t bytes, uint32_t error) {
  {
    std::lock_guard<std::mutex> lock(io_mutex_);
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
    std::lock_guard<std::mutex> lock(io_mutex_);
    packets_.push_back({context->handler, context, bytes, error});
  }
  ScheduleWork();
  return true;
}

bool MessagePumpForIO::PostIOCompletion(IOHandle handle, IOContext* context, uint32_t bytes, uint32_t error) {
  HandleRegistry& r = Registry();
  // The registry lock is held while posting so the pump cannot go away meanwhile.
  std::lock_guard<std::mutex> lock(r.mutex);
  auto it = r.pumps.find(handle);
  if (it == r.pumps.end()) return false;
  return it->second->PostCompletion(handle, context, bytes, error);
}

bool MessagePumpForIO::DoExtraWork() {
  // Deliver only the packets queued so far; new ones wait for the next round, so tasks interleave.
  std::deque<Packet> batch;
  {
    std::lock_guard<std::mutex> lock(io_mutex_);
    batch.swap(packets_);
  }
  for (const Packet& p : batch) p.handler->OnIOCompleted(p.context, p.bytes, p.error);
  return !batch.empty();
}

}  // namespace base
