// Time as the USB transports spend it: they pause before reading, poll at intervals and retry
// within windows. Tests hand them a clock that moves only when they sleep, so the timing rules
// are checked exactly and no test waits through them.
#pragma once

#include <chrono>

namespace dactyl {

class Pacing {
 public:
  using Clock = std::chrono::steady_clock;

  virtual ~Pacing() = default;
  virtual Clock::time_point Now() = 0;
  virtual void Sleep(std::chrono::milliseconds duration) = 0;
};

// The real clock: the calling thread sleeps.
Pacing& RealTime();

// The pause between two tries of a transfer that failed at once: a device that refuses
// straight away is asked again within the retry window, not in a loop that holds a processor.
inline constexpr std::chrono::milliseconds kRetryPause{10};

// Runs `attempt` until it succeeds or `window` has passed since its first failure; whether it
// succeeded in the end.
template <typename Attempt>
bool RetryWithin(Pacing& pacing, std::chrono::milliseconds window, const Attempt& attempt) {
  if (attempt()) return true;
  const Pacing::Clock::time_point give_up = pacing.Now() + window;
  while (pacing.Now() < give_up) {
    pacing.Sleep(kRetryPause);
    if (attempt()) return true;
  }
  return false;
}

// Runs `attempt` up to `times` times, until it succeeds; whether it did.
template <typename Attempt>
bool TryTimes(int times, const Attempt& attempt) {
  for (int i = 0; i < times; ++i) {
    if (attempt()) return true;
  }
  return false;
}

}  // namespace dactyl
