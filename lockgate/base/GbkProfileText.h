// Option.ini as both settings objects write it. Settings texts are GBK bytes in the file and
// UTF-8 in memory; these two calls are the only places where a settings text crosses between
// the two.
#pragma once

#include <string>
#include <string_view>

#include "platform/ini/ini.h"
#include "platform/textcodec/textcodec.h"

namespace lockgate {

// Option.ini holds the administrator password's hash: a file a save has to create is readable by
// the program's user only. One that is there keeps its permissions.
inline constexpr platform::file::Permissions kOptionFileCreated =
    platform::file::Permissions::kOwnerOnly;

inline std::string ReadGbkText(const ini::IniFile& file, std::string_view section,
                               std::string_view key, std::string_view utf8_fallback) {
  return textcodec::GbkToUtf8(file.ReadString(section, key, textcodec::Utf8ToGbk(utf8_fallback)));
}

inline void WriteGbkText(ini::IniFile& file, std::string_view section, std::string_view key,
                         std::string_view utf8_value) {
  file.WriteString(section, key, textcodec::Utf8ToGbk(utf8_value));
}

}  // namespace lockgate
