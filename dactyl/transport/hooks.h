// The hook windows: one per serial port number, shown every frame the serial transport writes
// and every reply it receives on that port. Set from any thread while calls run on others.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <span>
#include <type_traits>

#include "dactyl/dactyl.h"
#include "platform/hookwindow/hookwindow.h"

namespace dactyl {

using HookWindow = DactylHookWindow;
static_assert(std::is_same_v<HookWindow, hookwindow::Window>);

inline constexpr uint32_t kFrameSent = DACTYL_FRAME_SENT;
inline constexpr uint32_t kFrameReceived = DACTYL_FRAME_RECEIVED;

class HookTable {
 public:
  static constexpr int kEntries = 256;

  // Stores the window (null switches the hook off) under the port number, the low 16 bits of
  // `port` sign-extended; a number outside the table stores nothing. Returns the number.
  int32_t Set(int32_t port, HookWindow window);
  // Shows the bytes to the window of port `number`, if it has one, and returns when it has
  // handled them.
  void Show(int number, uint32_t message, std::span<const uint8_t> bytes) const;

 private:
  std::array<std::atomic<HookWindow>, kEntries> windows_{};
};

}  // namespace dactyl
