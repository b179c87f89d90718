/*
 * The flag is per thread; each guard saves the outer value and restores it, so nested guards
 * unwind correctly.
 */
#include "communication/store/remote_request.h"

namespace {

thread_local bool t_remote = false;

}  // namespace

ScopedRemoteRequest::ScopedRemoteRequest() : outer_(t_remote) { t_remote = true; }

ScopedRemoteRequest::~ScopedRemoteRequest() { t_remote = outer_; }

bool InRemoteRequest() { return t_remote; }
