#include "loopbridge/message_loop_mfc.h"

#include "platform/base/logging.h"

namespace loopbridge {

using base::MessageLoop;

MessageLoopMFC* MessageLoopMFC::current() {
  thread_local MessageLoopMFC view;
  MessageLoop* loop = MessageLoop::current();
  if (!DEBUG_CHECK(loop)) return nullptr;
  if (!DEBUG_CHECK(MessageLoop::TYPE_UI == loop->type())) return nullptr;
  // A loop made on an unmarked thread, or before the factory was set, pumps for itself.
  auto* pump = dynamic_cast<MessagePumpMFC*>(loop->pump());
  if (!DEBUG_CHECK(pump)) return nullptr;
  view.loop_ = loop;
  view.pump_ = pump;
  return &view;
}

void MessageLoopMFC::Start() { pump_->Start(loop_); }

void MessageLoopMFC::Quit() { pump_->Quit(); }

}  // namespace loopbridge
