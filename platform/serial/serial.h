// Serial ports for the device libraries: COM port numbers resolved to device paths, and a
// port with the few timing primitives the transports build their receive loops on. The Linux
// back-end (serial.cpp) drives a termios device, the Windows one (serial_win32.cpp) a COM port
// with overlapped I/O.
//
// A port is opened exclusively: on Linux the device is locked (flock) and marked exclusive
// (TIOCEXCL), on Windows it is opened unshared, so a port another process holds does not open.
// Lines run raw, 8N1, no flow control; reads never block, and every wait takes a timeout.
// Errors come back as a Result, and the port keeps a text describing the last one.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace serial {

// On Linux COMn is /dev/ttyS<n-1>, or $COMPORT_DIR/COMn when that variable is set (a symlink to
// a real tty or to a simulator's pseudo-terminal); on Windows it is \\.\COMn, the name that
// reaches every port number. No path for n below 1.
std::optional<std::string> ComPortPath(int number);

// The same for a Windows device name, "COMn" or "\\.\COMn" alike (n from 1, decimal digits
// only); no path for any other name.
std::optional<std::string> ComPortPathForName(std::string_view name);

enum class Result {
  kOk,
  kNotFound,      // no such device
  kBusy,          // another process (or another handle) holds the port
  kAccessDenied,  // no permission to open the device
  kInvalidArgument,
  kUnsupported,  // the device lacks the feature (a pseudo-terminal has no modem lines)
  kTimeout,
  kHangUp,  // the other end of the line went away
  kNotOpen,
  kIoError,
};

const char* ResultText(Result result);

// What an open does to the line's hardware flow control (RTS/CTS).
enum class FlowControl {
  kOff,      // switched off
  kAsFound,  // left as the driver or the previous user set it
};

class Port {
 public:
  using Milliseconds = std::chrono::milliseconds;

  Port() = default;
  ~Port();
  Port(Port&& other) noexcept;
  Port& operator=(Port&& other) noexcept;
  Port(const Port&) = delete;
  Port& operator=(const Port&) = delete;

  // Opens the device exclusively, raw, 8N1 at the given speed (bits per second; on Linux the
  // standard rates from 50 to 4000000). Modem lines are left as the driver sets them. Windows
  // takes a port as COMn as well as \\.\COMn.
  Result Open(const std::string& path, uint32_t baud, FlowControl flow = FlowControl::kOff);
  bool IsOpen() const;
  // Releases the lock and the device; harmless on a closed port.
  void Close();

  // kUnsupported on a device without modem lines; nothing else changes then.
  Result SetDtr(bool up);
  Result SetRts(bool up);

  // The number of received bytes waiting to be read.
  Result BytesWaiting(size_t* count);
  // Reads what is waiting, at most buffer.size() bytes, without blocking; *got may be 0.
  Result Read(std::span<uint8_t> buffer, size_t* got);
  // Writes every byte, or fails with kTimeout when the line does not take them in time.
  Result WriteAll(std::span<const uint8_t> data, Milliseconds timeout);
  // kOk as soon as a byte can be read, kTimeout when none arrived in time.
  Result WaitReadable(Milliseconds timeout);
  // kOk once the driver's output queue is empty, kTimeout when it did not empty in time.
  Result WaitDrained(Milliseconds timeout);
  // Discards received bytes not yet read and written bytes not yet sent.
  Result Purge();
  // Discards received bytes not yet read; what was written still goes out.
  Result PurgeInput();

  // Describes the last failure ("open /dev/ttyS0: No such file or directory").
  const std::string& LastError() const { return last_error_; }

 private:
#if defined(_WIN32)
  Result Fail(Result result, const std::string& what, unsigned long error_code);
  Result FailFromLastError(const std::string& what);
  Result SetModemLine(unsigned long function, const char* what);
  Result ReadWaitingFor(uint8_t* bytes, unsigned long milliseconds, size_t count, size_t* got);
  void ReleaseHandles();

  void* handle_ = nullptr;  // the COM port's HANDLE
  void* event_ = nullptr;   // the HANDLE of the event every overlapped call completes on
  int peeked_ = -1;         // a byte a wait took off the line before Read asked for it
#else
  Result Fail(Result result, const std::string& what, int error_number);
  Result FailFromErrno(const std::string& what);
  Result SetModemLine(int line, bool up, const char* name);
  bool HungUp() const;

  int fd_ = -1;
#endif
  std::string path_;
  std::string last_error_;
};

}  // namespace serial
