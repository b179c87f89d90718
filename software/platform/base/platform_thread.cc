/*
 * Thin wrappers over Linux thread calls for the thread id, sleeping, yielding and naming.
 */
#include "platform/base/platform_thread.h"

#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <string>

namespace base {

PlatformThreadId PlatformThread::CurrentId() {
  // Cached per thread, so gettid runs once per thread.
  thread_local PlatformThreadId id = static_cast<PlatformThreadId>(syscall(SYS_gettid));
  return id;
}

void PlatformThread::Sleep(TimeDelta duration) {
  if (duration <= TimeDelta()) return;
  int64_t us = duration.InMicroseconds();
  timespec ts{static_cast<time_t>(us / 1000000), static_cast<long>((us % 1000000) * 1000)};
  // An interrupted sleep resumes with the remaining time that nanosleep wrote back into ts.
  while (nanosleep(&ts, &ts) != 0) {
  }
}

void PlatformThread::YieldCurrentThread() { sched_yield(); }

void PlatformThread::SetName(const char* name) {
  std::string n(name ? name : "");
  // Linux accepts 15 bytes plus the terminator.
  if (n.size() > 15) n.resize(15);
  pthread_setname_np(pthread_self(), n.c_str());
}

}  // namespace base
