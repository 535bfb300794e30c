// Without window handles a hook window is the caller's callback.
#include "platform/hookwindow/hookwindow.h"

namespace hookwindow {

void Send(Window window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  window(message, wParam, lParam);
}

}  // namespace hookwindow
