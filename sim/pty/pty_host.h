// Serves a simulated device on a pseudo-terminal: a client opens the tty as it would open a
// serial port, and every chunk of bytes it writes goes to the device, whose answers go back
// on the line, optionally paced at a real line speed.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "sim/pty/link_claim.h"

namespace ptyhost {

// Bytes the device puts on the line, after a pause.
struct Transmission {
  std::vector<uint8_t> bytes;
  std::chrono::milliseconds pause_before{0};
};

class StreamDevice {
 public:
  virtual ~StreamDevice() = default;
  // Called on the host's thread with each chunk of bytes the client wrote.
  virtual std::vector<Transmission> Receive(std::span<const uint8_t> bytes) = 0;
};

class PtyHost {
 public:
  // Opens a pseudo-terminal and serves `device` on it until destroyed; the device must outlive
  // the host. nullptr with *error set when no pseudo-terminal can be had.
  static std::unique_ptr<PtyHost> Start(StreamDevice& device, std::string* error);
  ~PtyHost();
  PtyHost(const PtyHost&) = delete;
  PtyHost& operator=(const PtyHost&) = delete;

  // The tty a client opens.
  const std::string& path() const { return path_; }

  // Whether the line is served at real-time priority (see the constructor); without it, a busy
  // machine can hold an answer's pieces past the pauses asked for.
  bool realtime() const { return realtime_; }

  // Serves the line only on the CPUs the calling thread may run on. A test that pins itself and
  // its simulator to one CPU sees no pause the simulator did not make: when the machine takes
  // that CPU away it holds both, and the real-time line writes first when it comes back, as a
  // device's bytes would already be waiting. False when the thread's CPUs cannot be set.
  bool ShareCallersCpus();

  // Paces the line as `baud` bits per second would (ten bits a byte): an answer starts only
  // once the request could have arrived, and goes out byte by byte. 0 (the default): no pacing.
  void SetBaud(uint32_t baud) { baud_ = baud; }

  // Makes `link` a symbolic link to the tty, removed again when the host stops, under a claim
  // (LinkClaim): a link another live simulator holds, a technician's link to a real port and
  // any file that is not a symbolic link are refused; a link a dead simulator left is replaced.
  bool Link(const std::filesystem::path& link, std::string* error);
  // Takes back every link made so far, as stopping does.
  void DropLinks() { links_.clear(); }

 private:
  PtyHost(StreamDevice& device, int master, int slave, int stop_read, int stop_write,
          std::string path);

  void Serve();
  void Send(const Transmission& transmission);
  bool WriteAll(std::span<const uint8_t> bytes);
  // Waits until `until` unless stopped; false when stopped.
  bool PauseUntil(std::chrono::steady_clock::time_point until);
  std::chrono::nanoseconds ByteTime() const;

  StreamDevice& device_;
  int master_;
  int slave_;  // held open so the line stays up between clients
  int stop_read_;
  int stop_write_;
  std::string path_;
  std::vector<std::unique_ptr<LinkClaim>> links_;
  std::atomic<uint32_t> baud_{0};
  std::atomic<bool> stopping_{false};
  bool realtime_ = false;
  std::chrono::steady_clock::time_point request_arrived_{};
  std::thread thread_;
};

}  // namespace ptyhost
