// Callbacks run at the end of a scope that stands for the process's life (or a test's).
//
// Create one `AtExitManager` near the top of main (tests may nest a shadowing one); lazy
// instances and singletons register their destruction with the innermost one. Callbacks run in
// reverse order of registration, on the thread that destroys the manager. `RegisterCallback`
// and `RegisterTask` may be called from any thread.
#pragma once

#include <functional>
#include <vector>

#include "platform/base/lock.h"
namespace base {

class AtExitManager {
 public:
  using AtExitCallbackType = void (*)(void*);

  AtExitManager();
  ~AtExitManager();
  AtExitManager(const AtExitManager&) = delete;
  AtExitManager& operator=(const AtExitManager&) = delete;

  // False (and nothing registered) when no manager exists.
  static bool RegisterCallback(AtExitCallbackType func, void* param);
  static bool RegisterTask(std::function<void()> task);
  // Runs and forgets every registered callback now.
  static void ProcessCallbacksNow();
  static bool Exists();

 private:
  Lock mutex_;
  std::vector<std::function<void()>> stack_ GUARDED_BY(mutex_);
  AtExitManager* next_manager_;
};

}  // namespace base
