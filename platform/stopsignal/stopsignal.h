// SIGTERM and SIGINT, what a service manager or a terminal sends to end a program, caught and
// handed over through a pipe: the handler only writes the signal's number, and the program's
// own loop reads it when it is ready, with a descriptor it can wait on.
#pragma once

namespace stopsignal {

class Catcher {
 public:
  // Installs the handlers for both signals. One catcher at a time per process.
  Catcher();
  // Gives both signals back their default action.
  ~Catcher();
  Catcher(const Catcher&) = delete;
  Catcher& operator=(const Catcher&) = delete;

  // Becomes readable once a signal has come: for poll or an event loop's notifier.
  int Descriptor() const;
  // The number of the next signal caught, or 0 when none is waiting. Never blocks.
  int Next();

  // "SIGTERM", "SIGINT", or "signal" for any other number.
  static const char* Name(int signalNumber);
};

}  // namespace stopsignal
