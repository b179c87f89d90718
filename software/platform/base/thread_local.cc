/*
 * Each slot owns one pthread key made without a destructor, so values are left alone when a thread
 * exits; failing to create the key is fatal.
 */
#include "platform/base/thread_local.h"

#include "platform/base/logging.h"

namespace base::internal {

ThreadLocalSlot::ThreadLocalSlot() { FATAL_CHECK(pthread_key_create(&key_, nullptr) == 0); }
ThreadLocalSlot::~ThreadLocalSlot() { pthread_key_delete(key_); }
void* ThreadLocalSlot::Get() const { return pthread_getspecific(key_); }
void ThreadLocalSlot::Set(void* value) { pthread_setspecific(key_, value); }

}  // namespace base::internal
