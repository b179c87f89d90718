/*
 * Numbers calls and moves each one once, under one lock, from waiting to taken; Take runs the
 * procedure outside the lock and signals the call's event, while Finish either drops a
 * still-waiting call or waits on that event for the answer.
 */
#include "TorvaneApp/TorvaneApp/main_window/procedure_calls.h"

uint64_t ProcedureCalls::Add() {
  base::AutoLock lock(mu_);
  waiting_[++last_] = std::make_shared<Call>();
  return last_;
}

bool ProcedureCalls::Take(uint64_t number, const std::function<bool()>& procedure) {
  // A shared pointer keeps the call alive while the procedure runs, even if Finish has already
  // erased it from taken_.
  std::shared_ptr<Call> call;
  {
    base::AutoLock lock(mu_);
    auto it = waiting_.find(number);
    if (it == waiting_.end()) return false;
    call = it->second;
    taken_[number] = call;
    waiting_.erase(it);
  }
  call->result = procedure();
  call->done.Signal();
  return call->result;
}

bool ProcedureCalls::Finish(uint64_t number) {
  std::shared_ptr<Call> call;
  {
    base::AutoLock lock(mu_);
    // Erasing a still-waiting call here is what stops a later Take from running it.
    if (waiting_.erase(number) != 0) return false;
    auto it = taken_.find(number);
    if (it == taken_.end()) return false;
    call = it->second;
    taken_.erase(it);
  }
  call->done.Wait();
  return call->result;
}
