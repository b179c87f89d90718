#include "pelmar/process_object.h"

// Constant-initialised, like the objects.
constinit base::Lock ProcessObjectBase::list_mu_;
constinit ProcessObjectBase* ProcessObjectBase::list_head_ = nullptr;

void ProcessObjectBase::EnterResetList() {
  base::AutoLock lock(list_mu_);
  if (listed_) return;
  listed_ = true;
  next_ = list_head_;
  list_head_ = this;
}

void ProcessObjectBase::LeaveResetList() {
  base::AutoLock lock(list_mu_);
  if (!listed_) return;
  for (ProcessObjectBase** link = &list_head_; *link != nullptr; link = &(*link)->next_) {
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
      base::AutoLock lock(ProcessObjectBase::list_mu_);
      newest = ProcessObjectBase::list_head_;
    }
    if (newest == nullptr) return;
    newest->Reset();
  }
}
