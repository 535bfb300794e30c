// The gateway's title: the application's name, the main window's caption and the about box's
// first line.
#pragma once

namespace lockgate {

inline constexpr const char* kAppTitle = "HaldenOrvik门锁接口";

}  // namespace lockgate
