// The Windows back-end: a COM port opened unshared for overlapped I/O. Reads take what the
// driver has queued and return at once. A wait for input is a read of one byte that the driver
// ends at the first byte or at the timeout; the byte is kept for the next Read. A wait for the
// output queue to empty looks at the queue as often as the Linux back-end does.
//
// WaitCommEvent would serve the waits too, but a wait it gives up on must be cancelled, and under
// Wine a cancelled event wait leaves the thread that polls for it running, which then holds up
// the loading of a DLL: a front desk program loading LockCore.dll after a call to tessera.dll
// would hang.
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <thread>
#include <utility>

#include "platform/serial/serial.h"

namespace serial {
namespace {

using Clock = std::chrono::steady_clock;

constexpr DWORD kQueueSize = 1024;
// How often WaitDrained looks at the output queue.
constexpr std::chrono::milliseconds kDrainPollInterval{1};
// Beyond its own timeout, how long a waiting read may take to be ended by the driver.
constexpr DWORD kWaitingReadGrace = 1000;
constexpr DWORD kPurgeAll = PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR;

HANDLE AsHandle(void* handle) { return static_cast<HANDLE>(handle); }

// CreateFile reaches a port by its bare name only up to COM9; the device namespace reaches all.
std::string DeviceName(const std::string& path) {
  const bool bare_com = path.size() > 3 &&
                        std::equal(path.begin(), path.begin() + 3, "COM",
                                   [](char a, char b) { return std::toupper(a) == b; }) &&
                        std::all_of(path.begin() + 3, path.end(),
                                    [](unsigned char c) { return std::isdigit(c) != 0; });
  return bare_com ? "\\\\.\\" + path : path;
}

std::string ErrorText(DWORD code) {
  char text[256] = {};
  const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                      nullptr, code, 0, text, sizeof text, nullptr);
  std::string message(text, length);
  while (!message.empty() && std::isspace(static_cast<unsigned char>(message.back()))) {
    message.pop_back();
  }
  return message.empty() ? "error " + std::to_string(code) : message;
}

Result ResultOfOpenError(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return Result::kNotFound;
    // A COM port another handle holds answers "access denied".
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
      return Result::kBusy;
    default:
      return Result::kIoError;
  }
}

// A USB serial adapter pulled out, or a port whose driver went away.
Result ResultOfIoError(DWORD code) {
  switch (code) {
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_DEVICE_REMOVED:
    case ERROR_BAD_COMMAND:
    case ERROR_GEN_FAILURE:
      return Result::kHangUp;
    default:
      return Result::kIoError;
  }
}

// Raw bytes, 8N1, no software flow control; DTR and RTS stay as the driver had them. Hardware
// flow control (CTS/DSR watched, RTS/DTR handshaking) is switched off, or left as found.
void MakeRaw8N1(DCB& dcb, DWORD baud, FlowControl flow) {
  dcb.BaudRate = baud;
  dcb.ByteSize = 8;
  dcb.Parity = NOPARITY;
  dcb.StopBits = ONESTOPBIT;
  dcb.fBinary = TRUE;
  dcb.fParity = FALSE;
  dcb.fOutX = FALSE;
  dcb.fInX = FALSE;
  dcb.fErrorChar = FALSE;
  dcb.fNull = FALSE;
  dcb.fAbortOnError = FALSE;
  if (flow == FlowControl::kAsFound) return;
  dcb.fOutxCtsFlow = FALSE;
  dcb.fOutxDsrFlow = FALSE;
  dcb.fDsrSensitivity = FALSE;
  if (dcb.fDtrControl == DTR_CONTROL_HANDSHAKE) dcb.fDtrControl = DTR_CONTROL_ENABLE;
  if (dcb.fRtsControl != RTS_CONTROL_DISABLE) dcb.fRtsControl = RTS_CONTROL_ENABLE;
}

// A read returns at once with what is queued, else (when `milliseconds` is not 0) with the first
// byte to arrive, else with nothing once `milliseconds` have passed. Writes are bounded by the
// port's own waits.
COMMTIMEOUTS ReadsWaitingFor(DWORD milliseconds) {
  COMMTIMEOUTS timeouts{};
  timeouts.ReadIntervalTimeout = MAXDWORD;
  if (milliseconds > 0) {
    timeouts.ReadTotalTimeoutMultiplier = MAXDWORD;
    timeouts.ReadTotalTimeoutConstant = milliseconds;
  }
  return timeouts;
}

DWORD RemainingMilliseconds(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<DWORD>(left) : 0;
}

// The bytes received and not read, and the bytes written and not yet sent; clears the port's
// error state, as every look at the queues does.
bool QueueLengths(HANDLE handle, DWORD* in, DWORD* out) {
  DWORD errors = 0;
  COMSTAT status{};
  if (!ClearCommError(handle, &errors, &status)) return false;
  *in = status.cbInQue;
  *out = status.cbOutQue;
  return true;
}

OVERLAPPED OverlappedOn(void* event) {
  OVERLAPPED overlapped{};
  overlapped.hEvent = AsHandle(event);
  ResetEvent(overlapped.hEvent);
  return overlapped;
}

}  // namespace

std::optional<std::string> ComPortPath(int number) {
  if (number < 1) return std::nullopt;
  return "\\\\.\\COM" + std::to_string(number);
}

Port::~Port() { Close(); }

bool Port::IsOpen() const { return handle_ != nullptr; }

Port::Port(Port&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)),
      event_(std::exchange(other.event_, nullptr)),
      peeked_(std::exchange(other.peeked_, -1)),
      path_(std::move(other.path_)),
      last_error_(std::move(other.last_error_)) {}

Port& Port::operator=(Port&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = std::exchange(other.handle_, nullptr);
    event_ = std::exchange(other.event_, nullptr);
    peeked_ = std::exchange(other.peeked_, -1);
    path_ = std::move(other.path_);
    last_error_ = std::move(other.last_error_);
  }
  return *this;
}

Result Port::Open(const std::string& path, uint32_t baud, FlowControl flow) {
  Close();
  path_ = path;
  if (baud == 0) return Fail(Result::kInvalidArgument, "open " + path, ERROR_INVALID_PARAMETER);

  const HANDLE handle = CreateFileA(DeviceName(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    return Fail(ResultOfOpenError(code), "open " + path, code);
  }
  handle_ = handle;

  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!GetCommState(handle, &dcb)) {
    const DWORD code = GetLastError();
    ReleaseHandles();
    return Fail(Result::kInvalidArgument, "open " + path, code);
  }
  MakeRaw8N1(dcb, baud, flow);
  COMMTIMEOUTS timeouts = ReadsWaitingFor(0);
  if (!SetCommState(handle, &dcb) || !SetCommTimeouts(handle, &timeouts)) {
    const DWORD code = GetLastError();
    ReleaseHandles();
    return Fail(Result::kIoError, "set line of " + path, code);
  }
  // Only a recommendation to the driver; one that keeps its own sizes works as well.
  SetupComm(handle, kQueueSize, kQueueSize);
  event_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (event_ == nullptr) {
    const DWORD code = GetLastError();
    ReleaseHandles();
    return Fail(Result::kIoError, "open " + path, code);
  }
  return Result::kOk;
}

void Port::Close() { ReleaseHandles(); }

void Port::ReleaseHandles() {
  peeked_ = -1;
  if (handle_ != nullptr) CloseHandle(AsHandle(std::exchange(handle_, nullptr)));
  if (event_ != nullptr) CloseHandle(AsHandle(std::exchange(event_, nullptr)));
}

Result Port::SetDtr(bool up) {
  return SetModemLine(up ? SETDTR : CLRDTR, up ? "raise DTR" : "drop DTR");
}

Result Port::SetRts(bool up) {
  return SetModemLine(up ? SETRTS : CLRRTS, up ? "raise RTS" : "drop RTS");
}

Result Port::SetModemLine(unsigned long function, const char* what) {
  if (!IsOpen()) return Fail(Result::kNotOpen, what, ERROR_INVALID_HANDLE);
  if (EscapeCommFunction(AsHandle(handle_), function)) return Result::kOk;
  const DWORD code = GetLastError();
  const bool no_modem_lines = code == ERROR_NOT_SUPPORTED || code == ERROR_INVALID_FUNCTION ||
                              code == ERROR_INVALID_PARAMETER;
  return Fail(no_modem_lines ? Result::kUnsupported : ResultOfIoError(code),
              std::string(what) + " on " + path_, code);
}

Result Port::BytesWaiting(size_t* count) {
  *count = 0;
  if (!IsOpen()) return Fail(Result::kNotOpen, "bytes waiting", ERROR_INVALID_HANDLE);
  DWORD in = 0, out = 0;
  if (!QueueLengths(AsHandle(handle_), &in, &out)) {
    return FailFromLastError("bytes waiting on " + path_);
  }
  *count = in + (peeked_ >= 0 ? 1 : 0);
  return Result::kOk;
}

Result Port::Read(std::span<uint8_t> buffer, size_t* got) {
  *got = 0;
  if (!IsOpen()) return Fail(Result::kNotOpen, "read", ERROR_INVALID_HANDLE);
  if (buffer.empty()) return Result::kOk;
  if (peeked_ >= 0) {
    buffer[0] = static_cast<uint8_t>(std::exchange(peeked_, -1));
    *got = 1;
    buffer = buffer.subspan(1);
  }
  size_t read = 0;
  const Result result = ReadWaitingFor(buffer.data(), 0, buffer.size(), &read);
  *got += read;
  return result;
}

// One overlapped read under the port's current timeouts (immediate ones unless `milliseconds`
// asks the driver to wait that long for a first byte).
Result Port::ReadWaitingFor(uint8_t* bytes, unsigned long milliseconds, size_t count, size_t* got) {
  *got = 0;
  if (count == 0) return Result::kOk;
  const HANDLE handle = AsHandle(handle_);
  OVERLAPPED overlapped = OverlappedOn(event_);
  const DWORD wanted = static_cast<DWORD>(std::min<size_t>(count, MAXDWORD));
  if (!ReadFile(handle, bytes, wanted, nullptr, &overlapped) &&
      GetLastError() != ERROR_IO_PENDING) {
    return FailFromLastError("read " + path_);
  }
  if (WaitForSingleObject(overlapped.hEvent, milliseconds + kWaitingReadGrace) != WAIT_OBJECT_0) {
    CancelIo(handle);
  }
  DWORD read = 0;
  if (!GetOverlappedResult(handle, &overlapped, &read, TRUE) &&
      GetLastError() != ERROR_OPERATION_ABORTED) {
    return FailFromLastError("read " + path_);
  }
  *got = read;
  return Result::kOk;
}

Result Port::WriteAll(std::span<const uint8_t> data, Milliseconds timeout) {
  if (!IsOpen()) return Fail(Result::kNotOpen, "write", ERROR_INVALID_HANDLE);
  const Clock::time_point deadline = Clock::now() + timeout;
  while (!data.empty()) {
    OVERLAPPED overlapped = OverlappedOn(event_);
    const DWORD length = static_cast<DWORD>(std::min<size_t>(data.size(), MAXDWORD));
    if (!WriteFile(AsHandle(handle_), data.data(), length, nullptr, &overlapped) &&
        GetLastError() != ERROR_IO_PENDING) {
      return FailFromLastError("write " + path_);
    }
    DWORD written = 0;
    if (WaitForSingleObject(overlapped.hEvent, RemainingMilliseconds(deadline)) != WAIT_OBJECT_0) {
      CancelIo(AsHandle(handle_));
      GetOverlappedResult(AsHandle(handle_), &overlapped, &written, TRUE);
      return Fail(Result::kTimeout, "write " + path_, ERROR_TIMEOUT);
    }
    if (!GetOverlappedResult(AsHandle(handle_), &overlapped, &written, FALSE)) {
      return FailFromLastError("write " + path_);
    }
    data = data.subspan(written);
    if (written == 0 && Clock::now() >= deadline) {
      return Fail(Result::kTimeout, "write " + path_, ERROR_TIMEOUT);
    }
  }
  return Result::kOk;
}

Result Port::WaitReadable(Milliseconds timeout) {
  if (!IsOpen()) return Fail(Result::kNotOpen, "wait", ERROR_INVALID_HANDLE);
  size_t waiting = 0;
  if (const Result result = BytesWaiting(&waiting); result != Result::kOk) return result;
  if (waiting > 0) return Result::kOk;
  const auto milliseconds = std::clamp<Milliseconds::rep>(timeout.count(), 0, MAXDWORD - 1);
  if (milliseconds == 0) return Result::kTimeout;

  const HANDLE handle = AsHandle(handle_);
  COMMTIMEOUTS waiting_reads = ReadsWaitingFor(static_cast<DWORD>(milliseconds));
  if (!SetCommTimeouts(handle, &waiting_reads)) {
    return FailFromLastError("wait for input on " + path_);
  }
  uint8_t byte = 0;
  size_t got = 0;
  const Result result = ReadWaitingFor(&byte, static_cast<DWORD>(milliseconds), 1, &got);
  COMMTIMEOUTS immediate_reads = ReadsWaitingFor(0);
  if (!SetCommTimeouts(handle, &immediate_reads)) {
    return FailFromLastError("wait for input on " + path_);
  }
  if (result != Result::kOk) return result;
  if (got == 0) return Result::kTimeout;
  peeked_ = byte;
  return Result::kOk;
}

Result Port::WaitDrained(Milliseconds timeout) {
  if (!IsOpen()) return Fail(Result::kNotOpen, "drain", ERROR_INVALID_HANDLE);
  const Clock::time_point deadline = Clock::now() + timeout;
  for (;;) {
    DWORD in = 0, out = 0;
    if (!QueueLengths(AsHandle(handle_), &in, &out)) return FailFromLastError("drain " + path_);
    if (out == 0) return Result::kOk;
    if (Clock::now() >= deadline) return Fail(Result::kTimeout, "drain " + path_, ERROR_TIMEOUT);
    std::this_thread::sleep_for(kDrainPollInterval);
  }
}

Result Port::Purge() {
  if (!IsOpen()) return Fail(Result::kNotOpen, "purge", ERROR_INVALID_HANDLE);
  peeked_ = -1;
  if (!PurgeComm(AsHandle(handle_), kPurgeAll)) return FailFromLastError("purge " + path_);
  return Result::kOk;
}

Result Port::PurgeInput() {
  if (!IsOpen()) return Fail(Result::kNotOpen, "purge input", ERROR_INVALID_HANDLE);
  peeked_ = -1;
  if (!PurgeComm(AsHandle(handle_), PURGE_RXABORT | PURGE_RXCLEAR)) {
    return FailFromLastError("purge input of " + path_);
  }
  return Result::kOk;
}

Result Port::Fail(Result result, const std::string& what, unsigned long error_code) {
  last_error_ = what + ": " + ErrorText(error_code);
  return result;
}

Result Port::FailFromLastError(const std::string& what) {
  const DWORD code = GetLastError();
  return Fail(ResultOfIoError(code), what, code);
}

}  // namespace serial
