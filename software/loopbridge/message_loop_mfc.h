// The user-interface loop of the marked thread, driven by its MessagePumpMFC.
//
// The task-runner library makes the loop (any user-interface loop made on the marked thread
// after the pump factory was set); this is a view of it through its pump, valid on that thread
// while the loop lives.
#pragma once

#include "loopbridge/loopbridge_export.h"
#include "loopbridge/message_pump_mfc.h"
#include "platform/base/message_loop.h"

namespace loopbridge {

class LOOPBRIDGE_EXPORT MessageLoopMFC {
 public:
  // The calling thread's current loop when it is a user-interface loop whose pump is a
  // MessagePumpMFC; null (with a logged check) otherwise.
  static MessageLoopMFC* current();

  // Hands the loop to its pump: from now on the thread's window messages run its tasks.
  void Start();
  // Ends what Start began.
  void Quit();
  MessagePumpMFC* pump_ui() const { return pump_; }
  base::MessageLoop* loop() const { return loop_; }

 private:
  base::MessageLoop* loop_ = nullptr;
  MessagePumpMFC* pump_ = nullptr;
};

}  // namespace loopbridge
