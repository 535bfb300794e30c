/*
 * Backs Pacing with the steady clock and a real thread sleep, through one shared object built on
 * first use.
 */
#include "dactyl/transport/pacing.h"

#include <thread>

namespace dactyl {
namespace {

class RealPacing : public Pacing {
 public:
  Clock::time_point Now() override { return Clock::now(); }
  void Sleep(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }
};

}  // namespace

Pacing& RealTime() {
  static RealPacing pacing;
  return pacing;
}

}  // namespace dactyl
