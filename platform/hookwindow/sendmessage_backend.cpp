// Windows: the message is sent, not posted, so the bytes wParam points at stay valid while the
// window handles them.
#include <windows.h>

#include <type_traits>

#include "platform/hookwindow/hookwindow.h"

namespace hookwindow {

static_assert(std::is_same_v<Window, HWND>);

void Send(Window window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  SendMessageA(window, message, wParam, lParam);
}

}  // namespace hookwindow
