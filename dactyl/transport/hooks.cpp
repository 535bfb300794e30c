/*
 * Keeps a window per port number and sends it frames, ignoring numbers outside the table.
 */
#include "dactyl/transport/hooks.h"

#include "dactyl/transport/ports.h"

namespace dactyl {

int32_t HookTable::Set(int32_t port, HookWindow window) {
  const int number = PortNumber(port);
  if (number >= 0 && number < kEntries) windows_[static_cast<size_t>(number)] = window;
  return number;
}

void HookTable::Show(int number, uint32_t message, std::span<const uint8_t> bytes) const {
  if (number < 0 || number >= kEntries) return;
  // Loaded once, so a Set to null on another thread cannot fall between the test and the send.
  const HookWindow window = windows_[static_cast<size_t>(number)];
  if (window == nullptr) return;
  hookwindow::Send(window, message, reinterpret_cast<uintptr_t>(bytes.data()),
                   static_cast<intptr_t>(bytes.size()));
}

}  // namespace dactyl
