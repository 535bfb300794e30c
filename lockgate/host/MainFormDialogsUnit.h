// The dialogs the main window's actions and its close guard open, as the program has them.
#pragma once

#include "lockgate/host/MainFormUnit.h"

namespace lockgate {

// The administrator password prompt and change dialog on context's SysOption, and the lock test
// dialog on context's driver, store and request lock. context must outlive the window.
TMainFormDialogs MainFormDialogs(const TRequestContext& context);

}  // namespace lockgate
