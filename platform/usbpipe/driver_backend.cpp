/*
 * Reaches the reader through its driver's device interface and moves data over overlapped file
 * handles. DriverBackend lists the interface paths and opens one into a DriverDevice, which from
 * then on owns the device file, the two pipe files and one event. Write and Read prepare an
 * operation with Started and leave the waiting to Finish, while Announce waits for itself because
 * it judges success differently. All three share that single event, so a device can carry only one
 * operation at a time.
 */
#include "platform/usbpipe/driver_backend.h"

#include <algorithm>
#include <array>

#include "platform/setupapi/setupapi.h"

namespace usbpipe {
namespace driver {
namespace {

constexpr DWORD kShareBoth = FILE_SHARE_READ | FILE_SHARE_WRITE;

// Limits a wait to the range 1 to INFINITE - 1. Zero and negative times become 1, and a very long
// time stays below INFINITE, which would make WaitForSingleObject wait for ever. A timeout of 2^33
// ms, for example, becomes 4294967294 instead of wrapping to 0.
DWORD WaitMs(std::chrono::milliseconds timeout) {
  return static_cast<DWORD>(std::clamp<int64_t>(timeout.count(), 1, INFINITE - 1));
}

// ERROR_OPERATION_ABORTED has no case of its own and lands in kIoError, so Finish has to turn it
// into kTimeout when the cancel was its own.
Result ResultOf(DWORD error) {
  switch (error) {
    case ERROR_SEM_TIMEOUT:
      return Result::kTimeout;
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_DEV_NOT_EXIST:
      return Result::kDeviceGone;
    default:
      return Result::kIoError;
  }
}

std::string ErrorText(const char* call, DWORD error) {
  return std::string(call) + ": system error " + std::to_string(error);
}

class SystemDriverCalls : public DriverCalls {
 public:
  std::vector<std::string> InterfacePaths(const GUID& interface_class) override {
    std::vector<std::string> paths;
    for (setupapi::Interface& present : setupapi::PresentInterfaces(interface_class)) {
      paths.push_back(std::move(present.path));
    }
    return paths;
  }
  HANDLE OpenFile(const std::string& path) override {
    return CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, kShareBoth, nullptr,
                       OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  }
  BOOL DeviceIoControl(HANDLE device, DWORD code, const void* in, DWORD in_size, void* out,
                       DWORD out_size, OVERLAPPED* overlapped) override {
    // The const is dropped only to fit the Win32 signature. The byte-count pointer may be null
    // because an OVERLAPPED is given; the count is fetched through GetOverlappedResult instead.
    return ::DeviceIoControl(device, code, const_cast<void*>(in), in_size, out, out_size, nullptr,
                             overlapped);
  }
  BOOL WriteFile(HANDLE file, const void* data, DWORD size, OVERLAPPED* overlapped) override {
    return ::WriteFile(file, data, size, nullptr, overlapped);
  }
  BOOL ReadFile(HANDLE file, void* buffer, DWORD size, OVERLAPPED* overlapped) override {
    return ::ReadFile(file, buffer, size, nullptr, overlapped);
  }
  BOOL GetOverlappedResult(HANDLE file, OVERLAPPED* overlapped, DWORD* transferred,
                           BOOL wait) override {
    return ::GetOverlappedResult(file, overlapped, transferred, wait);
  }
  BOOL CancelIo(HANDLE file) override { return ::CancelIo(file); }
  BOOL CloseHandle(HANDLE file) override { return ::CloseHandle(file); }
};

// The device file and its two pipes; a pipe that did not open stays invalid and fails each
// transfer on it with kNoPipe.
class DriverDevice : public Device {
 public:
  DriverDevice(DriverCalls& calls, HANDLE device, HANDLE write_pipe, HANDLE read_pipe, HANDLE event)
      : calls_(calls),
        device_(device),
        write_pipe_(write_pipe),
        read_pipe_(read_pipe),
        event_(event) {}
  ~DriverDevice() override {
    // These handles came from calls_ and go back through it. The event was created by a direct
    // system call, so it is closed by one too.
    for (HANDLE file : {write_pipe_, read_pipe_, device_}) {
      if (file != INVALID_HANDLE_VALUE) calls_.CloseHandle(file);
    }
    ::CloseHandle(event_);
  }
  DriverDevice(const DriverDevice&) = delete;
  DriverDevice& operator=(const DriverDevice&) = delete;

  // A request the driver reports as failed still counts once its completion event is
  // signalled within the time; one that stays unsignalled is given up.
  Result Announce(const Announcement& announcement, std::chrono::milliseconds timeout) override {
    std::array<uint8_t, kAnnounceAnswerSize> answer{};
    OVERLAPPED overlapped = Started();
    if (calls_.DeviceIoControl(device_, kAnnounceCode, announcement.data(), announcement.size(),
                               answer.data(), answer.size(), &overlapped)) {
      return Result::kOk;
    }
    // Saved at once, because the wait and the cancel below can replace the thread's last error.
    const DWORD error = GetLastError();
    if (WaitForSingleObject(event_, WaitMs(timeout)) == WAIT_OBJECT_0) return Result::kOk;
    // A pending request still refers to `overlapped` and `answer`, which live in this stack frame,
    // so it must end before the return. A request that failed outright left nothing to cancel.
    if (error == ERROR_IO_PENDING) Abandon(device_, overlapped);
    last_error_ = ErrorText("DeviceIoControl", error);
    // The result is kTimeout whatever the error was; the code survives only in the text. A request
    // refused with error 31 whose event stays unsignalled gives kTimeout and "DeviceIoControl:
    // system error 31".
    return Result::kTimeout;
  }

  Transfer Write(std::span<const uint8_t> data, std::chrono::milliseconds timeout) override {
    if (write_pipe_ == INVALID_HANDLE_VALUE) return NoPipe(kWritePipe);
    OVERLAPPED overlapped = Started();
    const BOOL started =
        calls_.WriteFile(write_pipe_, data.data(), static_cast<DWORD>(data.size()), &overlapped);
    return Finish("WriteFile", write_pipe_, overlapped, started, timeout);
  }

  Transfer Read(std::span<uint8_t> buffer, std::chrono::milliseconds timeout) override {
    if (read_pipe_ == INVALID_HANDLE_VALUE) return NoPipe(kReadPipe);
    OVERLAPPED overlapped = Started();
    const BOOL started =
        calls_.ReadFile(read_pipe_, buffer.data(), static_cast<DWORD>(buffer.size()), &overlapped);
    return Finish("ReadFile", read_pipe_, overlapped, started, timeout);
  }

  std::string LastError() const override { return last_error_; }

 private:
  // The record of an operation about to start, its event not yet signalled.
  OVERLAPPED Started() {
    // The event is manual-reset and keeps the signal of the previous operation. Left set, it could
    // make Announce take an old completion for the answer to a request that was refused.
    ResetEvent(event_);
    OVERLAPPED overlapped{};
    overlapped.hEvent = event_;
    return overlapped;
  }

  // Waits for the operation within the time; one that is still running is cancelled, and
  // waited for, so that nothing writes to `overlapped` or the caller's buffer after return.
  Transfer Finish(const char* call, HANDLE file, OVERLAPPED& overlapped, BOOL started,
                  std::chrono::milliseconds timeout) {
    // An operation that was refused outright has nothing to wait for or cancel. One that completed
    // at once goes on through the wait as well, since its byte count comes from
    // GetOverlappedResult.
    if (!started && GetLastError() != ERROR_IO_PENDING) return Failed(call, GetLastError());
    const bool completed = WaitForSingleObject(event_, WaitMs(timeout)) == WAIT_OBJECT_0;
    if (!completed) calls_.CancelIo(file);
    DWORD moved = 0;
    // The operation may complete just before the cancel reaches it. This call then succeeds, and
    // the transfer counts as kOk with its bytes although the wait had run out.
    if (calls_.GetOverlappedResult(file, &overlapped, &moved, TRUE)) return {Result::kOk, moved};
    const DWORD error = GetLastError();
    Transfer failed = Failed(call, error);
    // An abort means a timeout only if it followed the cancel above; an abort from elsewhere stays
    // kIoError.
    if (!completed && error == ERROR_OPERATION_ABORTED) failed.result = Result::kTimeout;
    failed.length = moved;
    return failed;
  }

  void Abandon(HANDLE file, OVERLAPPED& overlapped) {
    calls_.CancelIo(file);
    DWORD ignored = 0;
    calls_.GetOverlappedResult(file, &overlapped, &ignored, TRUE);
  }

  Transfer Failed(const char* call, DWORD error) {
    last_error_ = ErrorText(call, error);
    return {ResultOf(error), 0};
  }

  Transfer NoPipe(const char* pipe) {
    last_error_ = std::string(pipe) + " is not open";
    return {Result::kNoPipe, 0};
  }

  DriverCalls& calls_;
  HANDLE device_;
  HANDLE write_pipe_;
  HANDLE read_pipe_;
  HANDLE event_;
  std::string last_error_;
};

class DriverBackend : public Backend {
 public:
  explicit DriverBackend(DriverCalls& calls) : calls_(calls) {}

  // The driver serves nothing but the reader, so each of its interfaces is the reader's.
  std::vector<DeviceInfo> Enumerate() override {
    std::vector<DeviceInfo> devices;
    for (std::string& path : calls_.InterfacePaths(kInterfaceClass)) {
      // Product id 0 and interface number 0 are fixed here, not read from the device. Both pipes
      // are listed as present without being tried; a missing one shows only when a transfer on an
      // opened device returns kNoPipe.
      devices.push_back({std::move(path),
                         kReaderInterface.vendor_id,
                         0,
                         {{0, kReaderInterface.interface_class, true, true}}});
    }
    return devices;
  }

  Opened Open(const std::string& path, uint8_t /*interface_number*/) override {
    const HANDLE device = calls_.OpenFile(path);
    if (device == INVALID_HANDLE_VALUE) {
      return {nullptr, Result::kOpenFailed, ErrorText("CreateFileA", GetLastError())};
    }
    const HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (event == nullptr) {
      // Read before CloseHandle, which can overwrite it. No DriverDevice owns the device file yet,
      // so it is closed by hand.
      const DWORD error = GetLastError();
      calls_.CloseHandle(device);
      return {nullptr, Result::kOpenFailed, ErrorText("CreateEventA", error)};
    }
    // A failure of either open is deliberately let through: the device still opens, and
    // INVALID_HANDLE_VALUE marks the missing pipe for Write, Read and the destructor.
    const HANDLE write_pipe = calls_.OpenFile(path + "\\" + kWritePipe);
    const HANDLE read_pipe = calls_.OpenFile(path + "\\" + kReadPipe);
    return {std::make_unique<DriverDevice>(calls_, device, write_pipe, read_pipe, event),
            Result::kOk,
            {}};
  }

 private:
  DriverCalls& calls_;
};

}  // namespace

DriverCalls& SystemCalls() {
  // Built on the first call and kept until the program exits, as backends and devices hold plain
  // references to it.
  static SystemDriverCalls calls;
  return calls;
}

std::unique_ptr<Backend> MakeDriverBackend(DriverCalls& calls) {
  return std::make_unique<DriverBackend>(calls);
}

}  // namespace driver

// The libusb backend defines a function of the same name, so a program can link only one of the
// two sources.
std::unique_ptr<Backend> MakeSystemBackend() {
  return driver::MakeDriverBackend(driver::SystemCalls());
}

}  // namespace usbpipe
