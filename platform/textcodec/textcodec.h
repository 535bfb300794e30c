// Text encodings at the edges of lockgate: the PMS speaks UTF-8, the log, the settings file
// and the encoder library speak GBK (code page 936).
//
// GBK is glibc's table for code page 936 (iconv's "CP936", which glibc keeps as another name of
// its "GBK" table): single byte 0x80 is the euro sign, as on the front-desk PCs this file format
// comes from. Two corners of code page 936 are missing from that table and therefore read and
// write as "?": the user-defined areas (private-use characters) and about a hundred rare symbols
// (ideographic description characters, some radicals). Every Chinese character and every symbol
// of the common repertoire converts both ways.
//
// All functions are safe to call from any number of threads at once.
#pragma once

#include <string>
#include <string_view>

namespace textcodec {

// UTF-8 to GBK. A character GBK lacks becomes one "?"; so does every byte that does not begin a
// well-formed UTF-8 sequence (as DecodeRequestUtf8 defines it).
std::string Utf8ToGbk(std::string_view utf8);

// GBK to UTF-8. A byte sequence that is not GBK becomes "?": one per unknown two-byte code, one
// per stray byte.
std::string GbkToUtf8(std::string_view gbk);

// The request service's decoder: returns the request bytes as UTF-8 text when every sequence is
// well formed, and the empty text when any sequence is malformed or cut off at the end.
//
// Well formed is the strict form of UTF-8: one to four bytes per character, the shortest form
// only, no UTF-16 surrogate code points (U+D800..U+DFFF), nothing above U+10FFFF. An overlong
// form (C0 BC for '<', C0 80 for NUL) is malformed: it is the classic way to smuggle a
// character past a filter. Four-byte sequences are characters like any other; they reach GBK
// as "?".
std::string DecodeRequestUtf8(std::string_view bytes);

}  // namespace textcodec
