// The library behind the exports: the process-wide settings and the per-call pattern that
// every export talking to the encoder follows. The exports use one process-wide instance on
// the real transports; tests build their own on whatever transports they need.
#pragma once

#include <cstdint>
#include <functional>

#include "tessera/settings.h"
#include "tessera/trace.h"
#include "tessera/transport/transport.h"

namespace tessera {

enum class PresenceTest { kRun, kSkip };

class Library {
 public:
  explicit Library(PortOpener opener);

  Settings& settings() { return settings_; }
  const Settings& settings() const { return settings_; }

  // Every later call reports its exchanges to hook; an empty hook stops the reports.
  void SetTrace(TraceHook hook) { trace_ = std::move(hook); }

  // Opens the port (kPortFailed when it does not open), runs the presence test when asked
  // (kNoCard when no card answers), then the work; the port is closed on every path after a
  // successful open. The first failing step's code, or kOk.
  int32_t OnPort(int32_t port, PresenceTest presence,
                 const std::function<int32_t(Transport&)>& work);

  int32_t Ps(const char* hotel_code);
  int32_t GetPs(char* hotel_code_out);
  int32_t SetSector(int32_t sector);
  int32_t SetKeyMode(int32_t key_mode);
  // `version` is a zero-filled buffer of at least 60 bytes; the text goes in without a NUL.
  int32_t GetVersion(char* version, int32_t port);
  int32_t ChkCard(int32_t port);
  int32_t PopCard(int32_t port);
  // `buffer` holds the key header on entry and the data from its first byte on success.
  int32_t ReadData(int32_t address, int32_t length, uint8_t* buffer, int32_t port);
  // `buffer` holds the key header followed by `length` data bytes.
  int32_t WriteData(int32_t address, int32_t length, const uint8_t* buffer, int32_t port);

 private:
  PortOpener opener_;
  Settings settings_;
  TraceHook trace_;
};

// The instance the exports use, on the system's transports.
Library& ProcessLibrary();

}  // namespace tessera
