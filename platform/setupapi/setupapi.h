// Windows only: the present device interfaces of an interface class, as SetupAPI lists them.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace setupapi {

struct Interface {
  std::string path;         // what CreateFileA opens
  std::string hardware_id;  // the first of its device's hardware ids; empty when it has none
};

// In enumeration order; an interface whose path cannot be read is left out.
std::vector<Interface> PresentInterfaces(const GUID& interface_class);

}  // namespace setupapi
