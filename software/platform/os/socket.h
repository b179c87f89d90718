// Small POSIX socket helpers for the TCP and UDP end points of the recorder.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <optional>
#include <string>

namespace os {

bool SetNonBlocking(int fd);

// TCP keep-alive with an idle time and a probe interval in milliseconds. Linux counts both in
// whole seconds, so each is rounded up (and is at least one second).
bool SetKeepAlive(int fd, int time_ms, int interval_ms);

// Lets a restarted service bind its port again at once.
bool SetReuseAddress(int fd);

// A dotted IPv4 address as it stands, else a host-name look-up (IPv4 only).
std::optional<in_addr> ResolveIPv4(const std::string& host);

// A non-blocking TCP socket with SO_REUSEADDR, bound to address:port and listening;
// -1 on failure (errno tells why).
int ListenTcp(in_addr address, uint16_t port, int backlog);

// The local port a socket is bound to (host order), 0 on failure.
uint16_t LocalPort(int fd);

// "a.b.c.d:port", the port in host order.
std::string SocketAddressText(const sockaddr_in& address);

// Waits up to wait_ms (negative: no limit) for `events` on one descriptor. Returns the events
// reported, 0 on a time-out and -1 on an error. An interrupted wait goes on for the rest.
int WaitForEvents(int fd, short events, int wait_ms);

}  // namespace os
