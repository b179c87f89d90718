#include "pelmar/process_object.h"

namespace {

// The reset list: most recently made first. Constant-initialised, like the objects.
constinit std::mutex g_list_mu;
constinit ProcessObjectBase* g_list_head = nullptr;

}  // namespace

void ProcessObjectBase::EnterResetList() {
  std::lock_guard<std::mutex> lock(g_list_mu);
  if (listed_) return;
  listed_ = true;
  next_ = g_list_head;
  g_list_head = this;
}

void ProcessObjectBase::LeaveResetList() {
  std::lock_guard<std::mutex> lock(g_list_mu);
  if (!listed_) return;
  for (ProcessObjectBase** link = &g_list_head; *link != nullptr; link = &(*link)->next_) {
    if (*link == this) {
      *link = next_;
      break;
    }
  }
  listed_ = false;
  next_ = nullptr;
}

void ResetProcessObjectsForTesting() {
  // Objects made while the reset runs (a destructor that uses another object) are reset too.
  for (;;) {
    ProcessObjectBase* newest;
    {
      std::lock_guard<std::mutex> lock(g_list_mu);
      newest = g_list_head;
    }
    if (newest == nullptr) return;
    newest->Reset();
  }
}
