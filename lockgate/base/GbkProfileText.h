// Settings texts are GBK bytes in Option.ini and UTF-8 in memory; these two calls are the only
// places where a settings text crosses between the two.
#pragma once

#include <string>
#include <string_view>

#include "platform/ini/ini.h"
#include "platform/textcodec/textcodec.h"

namespace lockgate {

inline std::string ReadGbkText(const ini::IniFile& file, std::string_view section,
                               std::string_view key, std::string_view utf8_fallback) {
  return textcodec::GbkToUtf8(file.ReadString(section, key, textcodec::Utf8ToGbk(utf8_fallback)));
}

inline void WriteGbkText(ini::IniFile& file, std::string_view section, std::string_view key,
                         std::string_view utf8_value) {
  file.WriteString(section, key, textcodec::Utf8ToGbk(utf8_value));
}

}  // namespace lockgate
