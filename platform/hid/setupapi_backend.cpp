// SetupAPI and HID device files: the Windows backend. Devices are the present interfaces of
// the HID class; each is opened twice, a handle to write reports and an overlapped one to read
// them, so that a read can be given up when its time is over.
#include <windows.h>

#include <cstdio>
#include <string_view>
#include <vector>

#include "platform/hid/hid.h"
#include "platform/setupapi/setupapi.h"

namespace hid {
namespace {

// The HID device interface class.
constexpr GUID kHidInterfaceClass = {
    0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};

// The same path is opened twice, so each handle has to permit the access of the other; without
// sharing, the second open would be refused.
constexpr DWORD kShareBoth = FILE_SHARE_READ | FILE_SHARE_WRITE;

std::string ErrorText(DWORD code) { return "system error " + std::to_string(code); }

// "xxxx" after `tag` in a hardware id such as HID\VID_04DA&PID_003A&REV_0100; 0 when absent.
uint16_t IdAfter(std::string_view hardware_id, std::string_view tag) {
  const size_t at = hardware_id.find(tag);
  unsigned int value = 0;
  if (at == std::string_view::npos) return 0;
  // sscanf needs a terminated string, which a view does not promise. For the tag "PID_" the
  // example above gives "003A" and so 0x003A.
  const std::string digits(hardware_id.substr(at + tag.size(), 4));
  return std::sscanf(digits.c_str(), "%4x", &value) == 1 ? static_cast<uint16_t>(value) : 0;
}

// Owns both file handles and the event, and closes them together. Copying is deleted because a
// copy would close them a second time.
class Win32Device : public Device {
 public:
  Win32Device(HANDLE writer, HANDLE reader, HANDLE event)
      : writer_(writer), reader_(reader), event_(event) {}
  ~Win32Device() override {
    CloseHandle(writer_);
    CloseHandle(reader_);
    CloseHandle(event_);
  }
  Win32Device(const Win32Device&) = delete;
  Win32Device& operator=(const Win32Device&) = delete;

  Result Write(const Report& report) override {
    DWORD written = 0;
    // The writer is opened without the overlapped flag, so this call returns when the write is
    // over. Fewer than 65 bytes taken counts as a failure.
    if (WriteFile(writer_, report.data(), report.size(), &written, nullptr) &&
        written == report.size()) {
      return Result::kOk;
    }
    return Failed();
  }

  Result Read(Report& report, std::chrono::milliseconds timeout) override {
    Report received{};
    OVERLAPPED overlapped{};
    overlapped.hEvent = event_;
    // The event is manual-reset and stays signalled after a finished read, so it is cleared before
    // the next read starts.
    ResetEvent(event_);
    // ERROR_IO_PENDING only means that the report has not come yet; any other error ends the read
    // here.
    if (!ReadFile(reader_, received.data(), received.size(), nullptr, &overlapped) &&
        GetLastError() != ERROR_IO_PENDING) {
      return Failed();
    }
    // Cast directly, -1 would become 0xFFFFFFFF, which is INFINITE. Raised to 0, it only checks
    // whether a report is already there.
    const DWORD wait = static_cast<DWORD>(std::max<int64_t>(timeout.count(), 0));
    const bool arrived = WaitForSingleObject(event_, wait) == WAIT_OBJECT_0;
    if (!arrived) CancelIo(reader_);
    DWORD got = 0;
    // TRUE waits until the read has finished or its cancellation is complete. This must come
    // before the return, because the system may write to received and overlapped, both on this
    // stack, until then. A report that arrives just before the cancellation still succeeds here
    // and is delivered.
    if (!GetOverlappedResult(reader_, &overlapped, &got, TRUE)) {
      // Only a read aborted after its wait ran out is a timeout; every other failure is an I/O
      // error.
      return arrived || GetLastError() != ERROR_OPERATION_ABORTED ? Failed() : Result::kTimeout;
    }
    report = InputReportFromRead(std::span(received).first(got));
    return Result::kOk;
  }

  std::string LastError() const override { return last_error_; }

 private:
  // Call this straight after the failing system call, since a later call may replace the thread's
  // error code.
  Result Failed() {
    last_error_ = ErrorText(GetLastError());
    return Result::kIoError;
  }

  HANDLE writer_;
  HANDLE reader_;
  HANDLE event_;
  std::string last_error_;
};

class SetupApiBackend : public Backend {
 public:
  std::vector<DeviceInfo> Enumerate() override {
    std::vector<DeviceInfo> devices;
    for (setupapi::Interface& present : setupapi::PresentInterfaces(kHidInterfaceClass)) {
      // Both ids are taken from the text before it is moved into the list below.
      const uint16_t vendor_id = IdAfter(present.hardware_id, "VID_");
      const uint16_t product_id = IdAfter(present.hardware_id, "PID_");
      devices.push_back(
          {std::move(present.path), vendor_id, product_id, std::move(present.hardware_id)});
    }
    return devices;
  }

  std::unique_ptr<Device> Open(const std::string& path, std::string* error) override {
    const HANDLE writer =
        CreateFileA(path.c_str(), GENERIC_WRITE, kShareBoth, nullptr, OPEN_EXISTING, 0, nullptr);
    const HANDLE reader = CreateFileA(path.c_str(), GENERIC_READ, kShareBoth, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    const DWORD code = GetLastError();
    const HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    // CreateFileA reports failure as INVALID_HANDLE_VALUE but CreateEventA as null, hence the two
    // kinds of check. From here the device owns all three; otherwise those that did open are
    // closed below.
    if (writer != INVALID_HANDLE_VALUE && reader != INVALID_HANDLE_VALUE && event != nullptr) {
      return std::make_unique<Win32Device>(writer, reader, event);
    }
    if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
    if (reader != INVALID_HANDLE_VALUE) CloseHandle(reader);
    if (event != nullptr) CloseHandle(event);
    if (error != nullptr) *error = ErrorText(code);
    return nullptr;
  }
};

}  // namespace

std::unique_ptr<Backend> MakeSystemBackend() { return std::make_unique<SetupApiBackend>(); }

}  // namespace hid
