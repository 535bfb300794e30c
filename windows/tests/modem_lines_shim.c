/*
 * Test-only, preloaded into Wine: gives a pseudo-terminal the modem lines of a serial port.
 *
 * Wine refuses EscapeCommFunction (DTR, RTS) and GetCommModemStatus on a line whose modem-line
 * ioctls fail, and ends a WaitCommEvent at once when it cannot read the lines. A
 * pseudo-terminal has none, so the DLLs under test could not wait for their encoder. Where the
 * real call fails as "not a modem", this answers as a port whose DSR, CTS and DCD are up and
 * whose DTR and RTS follow what was set. Everything else goes to the real ioctl untouched.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdarg.h>
#include <stddef.h>
#include <sys/ioctl.h>

typedef int (*IoctlFunction)(int, unsigned long, void*);

static int modem_lines = TIOCM_DSR | TIOCM_CTS | TIOCM_CD;

static int IsModemRequest(unsigned long request) {
  return request == TIOCMGET || request == TIOCMSET || request == TIOCMBIS || request == TIOCMBIC;
}

static int FakeModemLines(unsigned long request, int* argument) {
  const int outputs = TIOCM_DTR | TIOCM_RTS;
  switch (request) {
    case TIOCMGET:
      *argument = __atomic_load_n(&modem_lines, __ATOMIC_SEQ_CST);
      break;
    case TIOCMSET:
      __atomic_store_n(
          &modem_lines,
          (__atomic_load_n(&modem_lines, __ATOMIC_SEQ_CST) & ~outputs) | (*argument & outputs),
          __ATOMIC_SEQ_CST);
      break;
    case TIOCMBIS:
      __atomic_fetch_or(&modem_lines, *argument & outputs, __ATOMIC_SEQ_CST);
      break;
    default: /* TIOCMBIC */
      __atomic_fetch_and(&modem_lines, ~(*argument & outputs), __ATOMIC_SEQ_CST);
      break;
  }
  return 0;
}

/* Looked up once at load: a lookup inside ioctl could deadlock on the loader's lock when a signal
 * handler of Wine's calls ioctl while the interrupted thread holds it. */
static IoctlFunction real_ioctl;
static IoctlFunction real_ioctl_time64;

__attribute__((constructor)) static void FindRealIoctls(void) {
  real_ioctl = (IoctlFunction)dlsym(RTLD_NEXT, "ioctl");
  real_ioctl_time64 = (IoctlFunction)dlsym(RTLD_NEXT, "__ioctl_time64");
}

static int Forward(IoctlFunction real, int fd, unsigned long request, void* argument) {
  if (real == NULL) {
    errno = ENOSYS;
    return -1;
  }
  const int result = real(fd, request, argument);
  if (result == 0 || argument == NULL || !IsModemRequest(request)) return result;
  if (errno != ENOTTY && errno != EINVAL) return result;
  return FakeModemLines(request, (int*)argument);
}

int ioctl(int fd, unsigned long request, ...) {
  va_list arguments;
  va_start(arguments, request);
  void* argument = va_arg(arguments, void*);
  va_end(arguments);
  return Forward(real_ioctl, fd, request, argument);
}

/* 32-bit glibc routes ioctl here for programs built with 64-bit time. */
int __ioctl_time64(int fd, unsigned long request, ...) {
  va_list arguments;
  va_start(arguments, request);
  void* argument = va_arg(arguments, void*);
  va_end(arguments);
  return Forward(real_ioctl_time64, fd, request, argument);
}
