/*
 * Marks the skin engine's thread with a thread-local flag and registers a factory that gives
 * user-interface loops a MessagePumpMFC only on a marked thread. Start and Quit then reach that
 * pump through MessageLoopMFC::current.
 */
#include "loopbridge/thread_mfc.h"

#include "loopbridge/message_loop_mfc.h"
#include "loopbridge/message_pump_mfc.h"
#include "platform/base/lazy_instance.h"
#include "platform/base/logging.h"
#include "platform/base/message_loop.h"
#include "platform/base/thread_local.h"

namespace loopbridge {
namespace {

// Leaky, so it is never destroyed at exit and late callers still find it.
base::LazyInstance<base::ThreadLocalBoolean>::Leaky g_mfc_thread = LAZY_INSTANCE_INITIALIZER;

scoped_refptr<base::MessagePump> CreateMessagePumpForUI(const base::TickClock* clock) {
  // The choice is made when a loop is created, so a thread marked after its loop exists keeps the
  // library pump for that loop.
  if (IsMFCThread()) return scoped_refptr<base::MessagePump>(new MessagePumpMFC(clock));
  return scoped_refptr<base::MessagePump>(new base::MessagePumpForUI(clock));
}

}  // namespace

void InitMFCThread() {
  MarkMFCThread();
  SetMessagePumpFactory();
}

void MarkMFCThread() {
  if (IsMFCThread()) LOG(WARNING) << "Mark thread more than once, Check you code";
  g_mfc_thread.Get().Set(true);
}

bool IsMFCThread() { return g_mfc_thread.Get().Get(); }

void SetMessagePumpFactory() {
  const bool ret = base::MessageLoop::InitMessagePumpForUIFactory(&CreateMessagePumpForUI);
  FATAL_CHECK_MSG(ret, "Must be only one PumpFactory.");
}

void MessageLoopStart() {
  DEBUG_CHECK(IsMFCThread());
  // current() is looked up again for Start; when the check fails, it logs and nothing starts.
  if (!DEBUG_CHECK(MessageLoopMFC::current())) return;
  MessageLoopMFC::current()->Start();
}

void MessageLoopQuit() {
  DEBUG_CHECK(IsMFCThread());
  if (!DEBUG_CHECK(MessageLoopMFC::current())) return;
  MessageLoopMFC::current()->Quit();
}

}  // namespace loopbridge
