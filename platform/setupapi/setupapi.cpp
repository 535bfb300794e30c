/*
 * Lists the present device interfaces of a class by walking a SetupAPI device set. For each index
 * the path is read first, which also fills in the device information that the hardware id lookup
 * then needs. Both lookups ask for the size, then fetch into a buffer of that size, and the set
 * must stay open until the last of them is done.
 */
#include "platform/setupapi/setupapi.h"

// SetupAPI needs the types windows.h declares.
#include <setupapi.h>

namespace setupapi {
namespace {

// The first string of the device's hardware id list; empty when it has none.
std::string HardwareId(HDEVINFO set, SP_DEVINFO_DATA& info) {
  DWORD size = 0;
  SetupDiGetDeviceRegistryPropertyA(set, &info, SPDRP_HARDWAREID, nullptr, nullptr, 0, &size);
  if (size == 0) return {};
  // The two spare zero bytes keep the text terminated even if the stored value lacks its own
  // terminator.
  std::vector<BYTE> list(size + 2, 0);
  if (!SetupDiGetDeviceRegistryPropertyA(set, &info, SPDRP_HARDWAREID, nullptr, list.data(), size,
                                         nullptr)) {
    return {};
  }
  // The property is a list of strings separated by zero bytes, so conversion stops after the first
  // one.
  return reinterpret_cast<const char*>(list.data());
}

// The interface's device path and its device's information; empty when it cannot be read.
std::string DevicePath(HDEVINFO set, SP_DEVICE_INTERFACE_DATA& device_interface,
                       SP_DEVINFO_DATA& info) {
  DWORD size = 0;
  SetupDiGetDeviceInterfaceDetailA(set, &device_interface, nullptr, 0, &size, nullptr);
  // A smaller buffer could not hold the structure whose cbSize is written below.
  if (size < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)) return {};
  std::vector<BYTE> buffer(size, 0);
  auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(buffer.data());
  // SetupAPI expects the size of the fixed structure here, not that of the whole buffer.
  detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
  if (!SetupDiGetDeviceInterfaceDetailA(set, &device_interface, detail, size, nullptr, &info))
    return {};
  return detail->DevicePath;
}

}  // namespace

std::vector<Interface> PresentInterfaces(const GUID& interface_class) {
  std::vector<Interface> interfaces;
  const HDEVINFO set = SetupDiGetClassDevsA(&interface_class, nullptr, nullptr,
                                            DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (set == INVALID_HANDLE_VALUE) return interfaces;
  for (DWORD index = 0;; ++index) {
    SP_DEVICE_INTERFACE_DATA device_interface{};
    device_interface.cbSize = sizeof device_interface;
    if (!SetupDiEnumDeviceInterfaces(set, nullptr, &interface_class, index, &device_interface)) {
      break;
    }
    SP_DEVINFO_DATA info{};
    info.cbSize = sizeof info;
    std::string path = DevicePath(set, device_interface, info);
    if (path.empty()) continue;
    interfaces.push_back({std::move(path), HardwareId(set, info)});
  }
  SetupDiDestroyDeviceInfoList(set);
  return interfaces;
}

}  // namespace setupapi
