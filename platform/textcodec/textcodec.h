// Text encodings at the edges of lockgate: the PMS speaks UTF-8, the log, the settings file
// and the encoder library speak GBK (code page 936).
#pragma once

#include <string>
#include <string_view>

namespace textcodec {

// UTF-8 to GBK. A character GBK lacks becomes "?"; so does every malformed UTF-8 sequence.
std::string Utf8ToGbk(std::string_view utf8);

// GBK to UTF-8. A byte sequence that is not GBK becomes "?".
std::string GbkToUtf8(std::string_view gbk);

// The request service's decoder: returns the request bytes as UTF-8 text when every sequence is
// well formed, and the empty text when any sequence is malformed or cut off at the end.
std::string DecodeRequestUtf8(std::string_view bytes);

}  // namespace textcodec
