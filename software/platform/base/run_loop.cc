#include "platform/base/run_loop.h"

#include "platform/base/logging.h"
#include "platform/base/message_loop.h"

namespace base {

RunLoop::RunLoop() : loop_(MessageLoop::current()) { DEBUG_CHECK(loop_ != nullptr); }

RunLoop::~RunLoop() { DEBUG_CHECK(!running_); }

bool RunLoop::BeforeRun() {
  if (!loop_ || quit_called_) return false;
  previous_ = loop_->run_loop_;
  loop_->run_loop_ = this;
  running_ = true;
  return true;
}

void RunLoop::AfterRun() {
  running_ = false;
  loop_->run_loop_ = previous_;
  // An outer run loop that was told to quit while this one ran ends now.
  if (previous_ && previous_->quit_called_) loop_->pump_->Quit();
}

void RunLoop::Run() {
  if (!BeforeRun()) return;
  loop_->pump_->Run(loop_);
  AfterRun();
}

void RunLoop::RunUntilIdle() {
  quit_when_idle_ = true;
  Run();
}

void RunLoop::Quit() {
  quit_called_ = true;
  if (running_ && loop_->run_loop_ == this) loop_->pump_->Quit();
}

void RunLoop::QuitWhenIdle() { quit_when_idle_ = true; }

Closure RunLoop::QuitClosure() {
  std::weak_ptr<RunLoop*> weak = self_;
  return [weak] {
    if (std::shared_ptr<RunLoop*> self = weak.lock()) (*self)->Quit();
  };
}

// The message loop's run controls: each goes through the loop's innermost run loop.

void MessageLoop::Run() { RunLoop().Run(); }
void MessageLoop::RunUntilIdle() { RunLoop().RunUntilIdle(); }

void MessageLoop::Quit() {
  if (run_loop_) run_loop_->QuitWhenIdle();
}

void MessageLoop::QuitNow() {
  if (run_loop_) run_loop_->Quit();
}

bool MessageLoop::DoIdleWork() {
  if (run_loop_ && run_loop_->quit_when_idle_) pump_->Quit();
  return false;
}

}  // namespace base
