// The everyday card work behind the exports: guest and staff cards issued, changed, read as
// text, numbered and cancelled; sectors given the hotel's keys or returned to the factory
// configuration; the data card's event records dumped to a file. Each is one complete port use
// on the library's transports and settings.
#pragma once

#include <cstdint>
#include <filesystem>

#include "tessera/library.h"

namespace tessera {

// The caller's texts for a card record. Hex and digit texts are read up to their NUL; what is
// missing counts as '0'. `extra_data` is 32 bytes copied as they are (zeros when null).
struct CardTexts {
  const char* type_hex;  // 6 hex digits: record bytes 0..2; the first names the card class
  const char* word_hex;  // 4 hex digits: bytes 5..6
  const char* flag_hex;  // 2 hex digits: byte 7
  const char* period;    // the period text or 16 hex digits, as the class and mode ask
  const uint8_t* extra_data;
};

// Staff cards: `mode` picks period format A (0, 1), B (2, 3) or D (others, and classes without
// period text); the low 8 bits of `mode_value` go into format B.
int32_t IssueOHCard(Library& library, const CardTexts& texts, uint32_t mode, int32_t mode_value,
                    int32_t port);
// As IssueOHCard, on a card that already carries a record of this hotel.
int32_t ChangeOHCard(Library& library, const CardTexts& texts, uint32_t mode, int32_t mode_value,
                     int32_t port);
// Guest cards: period format C for classes 8 and 9, D for the others.
int32_t IssueOHGuest(Library& library, const CardTexts& texts, int32_t port);
int32_t ChangeOHGuest(Library& library, const CardTexts& texts, int32_t port);

// `text`: zero-filled, at least 69 bytes. `value_out` becomes 0 first; on failure `text` and
// `mode_out` stay as they were, and `mode_out` is not set for data cards. Null outputs are
// skipped.
int32_t ReadOHCard(Library& library, char* text, int32_t* mode_out, int32_t* value_out,
                   int32_t port);
// The card's number, 34 hex digits, into `text` (at least 35 bytes).
int32_t GetNo(Library& library, char* text, int32_t port);
// Overwrites the record area with 0xFF (and a data card's record header); the card then reads
// as blank. `card_hex` is the text ReadOHCard or GetNo gave.
int32_t Canc(Library& library, const char* card_hex, int32_t port);

// Writes the hotel's trailer (derived keys A and B, blocks writable only with key B) to block 3
// of `sector`, authenticating with key A = `key_a` (six bytes).
int32_t InitCard(Library& library, uint8_t card_type, uint8_t sector, const uint8_t* key_a,
                 int32_t port);
// Writes the factory transport trailer to block 3 of `sector`, authenticating with key B from
// the card's serial.
int32_t UninitCard(Library& library, uint8_t card_type, uint8_t sector, int32_t port);

// Reads the data card and, once every read succeeded and the port is closed, writes the dump
// to "sjk.txt" or "sjk1.txt" in `directory`, replacing a file there. The file appears whole or
// not at all.
int32_t Rdr(Library& library, const std::filesystem::path& directory, int32_t port);

}  // namespace tessera
