// Marks the store calls a request service makes on behalf of a remote peer (a network
// connection, the USB link). The local store keeps what only the recorder may do to itself:
// a peer's CreateDirectory makes a folder and nothing more, so the running project stays the
// one the recorder opened for its run. The mark belongs to the calling thread, so it holds
// through a store wrapper that forwards on the same thread.
#pragma once

class ScopedRemoteRequest {
 public:
  ScopedRemoteRequest();
  ~ScopedRemoteRequest();
  ScopedRemoteRequest(const ScopedRemoteRequest&) = delete;
  ScopedRemoteRequest& operator=(const ScopedRemoteRequest&) = delete;

 private:
  bool outer_;
};

// Whether the calling thread is serving a remote peer's request.
bool InRemoteRequest();
