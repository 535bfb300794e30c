// The dialogs the main window's actions and its close guard open, as the program has them.
#pragma once

#include <filesystem>

#include "lockgate/host/MainFormUnit.h"

namespace lockgate {

// The administrator password prompt and change dialog on context's SysOption, the lock test
// dialog on context's driver, store and request lock, and the issued-card history of the store
// SysOption's RecordStore names (Client.db in programDirectory when it names none). context must
// outlive the window.
TMainFormDialogs MainFormDialogs(const TRequestContext& context,
                                 const std::filesystem::path& programDirectory);

}  // namespace lockgate
