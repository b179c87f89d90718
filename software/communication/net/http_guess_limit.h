// Wrong HTTP passwords by peer address. Every HTTP Basic check costs a key derivation, so after
// kFreeGuesses wrong passwords from one address it is answered 429 for a delay that doubles
// with every further wrong one (1 s, 2 s, 4 s ... up to 15 min); the right password clears it.
// Wrong passwords are logged with their address.
//
// Shared by the connections of one service: any thread may call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>

#include "platform/base/lock.h"
#include "platform/base/time.h"

namespace comm {

class HttpGuessLimit {
 public:
  static constexpr int kFreeGuesses = 3;
  static constexpr base::TimeDelta kFirstDelay = base::TimeDelta::FromSeconds(1);
  static constexpr base::TimeDelta kMaxDelay = base::TimeDelta::FromMinutes(15);
  // Addresses remembered; the one heard from longest ago makes room.
  static constexpr size_t kMaxAddresses = 1024;

  // `clock` must outlive the object; null: the real monotonic clock.
  explicit HttpGuessLimit(const base::TickClock* clock = nullptr);

  // Zero when `address` (IPv4, network order) may try a password now; else how long it must wait.
  base::TimeDelta Wait(uint32_t address);
  void Failed(uint32_t address);
  void Succeeded(uint32_t address);

 private:
  struct Entry {
    int failures = 0;
    base::TimeTicks until;
    base::TimeTicks last;
  };

  const base::TickClock* clock_;
  base::Lock mu_;
  std::map<uint32_t, Entry> entries_ GUARDED_BY(mu_);
};

}  // namespace comm
