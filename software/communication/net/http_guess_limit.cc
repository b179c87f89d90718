/*
 * Keeps, under one lock, a per-address count of wrong HTTP passwords and the time until which that
 * address is refused. Wait is asked before a password is checked, then Failed or Succeeded reports
 * the outcome: Failed starts and lengthens the wait, and Succeeded forgets the address.
 */
#include "communication/net/http_guess_limit.h"

#include <arpa/inet.h>

#include <algorithm>

#include "platform/base/logging.h"

namespace comm {

namespace {

// Dotted text of a network-order IPv4 address, used only for the log line; "?" when inet_ntop
// fails.
std::string AddressText(uint32_t address) {
  char text[INET_ADDRSTRLEN] = {};
  in_addr in{};
  in.s_addr = address;
  return inet_ntop(AF_INET, &in, text, sizeof(text)) ? text : "?";
}

}  // namespace

HttpGuessLimit::HttpGuessLimit(const base::TickClock* clock)
    : clock_(clock ? clock : base::DefaultTickClock::GetInstance()) {}

base::TimeDelta HttpGuessLimit::Wait(uint32_t address) {
  base::AutoLock lock(mu_);
  auto it = entries_.find(address);
  if (it == entries_.end()) return {};
  base::TimeTicks now = clock_->NowTicks();
  // An address with fewer than kFreeGuesses failures never had `until` set, so it gets zero here.
  return it->second.until > now ? it->second.until - now : base::TimeDelta();
}

void HttpGuessLimit::Failed(uint32_t address) {
  base::AutoLock lock(mu_);
  base::TimeTicks now = clock_->NowTicks();
  // Only a new address at the limit evicts; a linear scan picks the entry with the smallest
  // `last`, the one heard from longest ago.
  if (entries_.size() >= kMaxAddresses && entries_.find(address) == entries_.end()) {
    auto oldest = std::min_element(entries_.begin(), entries_.end(),
                                   [](const auto& a, const auto& b) { return a.second.last < b.second.last; });
    entries_.erase(oldest);
  }
  Entry& entry = entries_[address];
  entry.last = now;
  ++entry.failures;
  base::TimeDelta delay;
  // E.g. the third wrong password gives 1 s and the fourth 2 s; the thirteenth would give 1024 s
  // and is capped at 900 s.
  if (entry.failures >= kFreeGuesses) {
    // Capping the shift at 20 keeps it bounded however many failures pile up; by then the delay is
    // over kMaxDelay anyway.
    int doublings = std::min(entry.failures - kFreeGuesses, 20);
    delay = std::min(kFirstDelay * (int64_t{1} << doublings), kMaxDelay);
    entry.until = now + delay;
  }
  LOG_RATE_LIMITED(WARNING) << "HTTP: wrong password from " << AddressText(address) << " (" << entry.failures
                            << " in a row)"
                            << (delay.is_zero()
                                    ? ""
                                    : "; further tries refused for " + std::to_string(delay.InSeconds()) + " s");
}

void HttpGuessLimit::Succeeded(uint32_t address) {
  base::AutoLock lock(mu_);
  entries_.erase(address);
}

}  // namespace comm
