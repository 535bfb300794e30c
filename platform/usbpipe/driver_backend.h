// Windows: the reader's own USB driver. Its device interface is found by class with SetupAPI;
// the device file takes the announcement as a device control request, and the pipes are files
// beside it ("<interface path>\PIPE01" towards the reader, "...\PIPE00" from it).
//
// The calls that reach the driver go through DriverCalls, so tests can stand in for a driver
// that the test machine does not have. All handles are overlapped, so every wait is bounded.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/usbpipe/usbpipe.h"

namespace usbpipe::driver {

// The reader driver's device interface class.
inline constexpr GUID kInterfaceClass = {
    0x76228C66, 0x9584, 0x42D3, {0x96, 0x32, 0xEB, 0xAD, 0x0A, 0x23, 0x0D, 0x13}};

// The announcement's control code: an unknown device type's function 0x805, buffered, open to
// any access.
inline constexpr DWORD kAnnounceFunction = 0x805;
inline constexpr DWORD kAnnounceCode =
    CTL_CODE(FILE_DEVICE_UNKNOWN, kAnnounceFunction, METHOD_BUFFERED, FILE_ANY_ACCESS);
static_assert(kAnnounceCode == 0x222014);
static_assert((kAnnounceFunction & 0xFF) == kAnnouncementRequest);
// The driver's answer block; its contents are not read.
inline constexpr DWORD kAnnounceAnswerSize = 10;

inline constexpr char kWritePipe[] = "PIPE01";
inline constexpr char kReadPipe[] = "PIPE00";

// The Win32 calls of those names, on handles from OpenFile; each reports failure through
// GetLastError as they do.
class DriverCalls {
 public:
  virtual ~DriverCalls() = default;
  // The paths of the present interfaces of the class, in enumeration order.
  virtual std::vector<std::string> InterfacePaths(const GUID& interface_class) = 0;
  // CreateFileA for reading and writing, shared, an existing device, overlapped.
  virtual HANDLE OpenFile(const std::string& path) = 0;
  virtual BOOL DeviceIoControl(HANDLE device, DWORD code, const void* in, DWORD in_size, void* out,
                               DWORD out_size, OVERLAPPED* overlapped) = 0;
  virtual BOOL WriteFile(HANDLE file, const void* data, DWORD size, OVERLAPPED* overlapped) = 0;
  virtual BOOL ReadFile(HANDLE file, void* buffer, DWORD size, OVERLAPPED* overlapped) = 0;
  virtual BOOL GetOverlappedResult(HANDLE file, OVERLAPPED* overlapped, DWORD* transferred,
                                   BOOL wait) = 0;
  virtual BOOL CancelIo(HANDLE file) = 0;
  virtual BOOL CloseHandle(HANDLE file) = 0;
};

// The system's own calls.
DriverCalls& SystemCalls();

// A backend on `calls`, which must outlive it and its devices.
std::unique_ptr<Backend> MakeDriverBackend(DriverCalls& calls);

}  // namespace usbpipe::driver
