// A hook window: where a library shows its caller, synchronously, what it is doing, as a window
// message's three values. On Windows it is a window handle, sent the message with SendMessageA
// (the window's own thread handles it while the sender waits); elsewhere it is a callback with
// the window procedure's arguments, called on the sender's thread.
#pragma once

#include <cstdint>

#if defined(_WIN32)
// HWND as windows.h declares it, without windows.h.
struct HWND__;
#endif

namespace hookwindow {

#if defined(_WIN32)
using Window = HWND__*;
#else
using Window = void (*)(uint32_t message, uintptr_t wParam, intptr_t lParam);
#endif

// Returns once the window has handled the message; `window` must not be null.
void Send(Window window, uint32_t message, uintptr_t wParam, intptr_t lParam);

}  // namespace hookwindow
