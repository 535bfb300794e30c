/*
 * tessera: drives the lock card encoder (MIFARE Classic cards) on a serial port, as a USB HID
 * device or through the ProxUsb USB library.
 *
 * Every function that talks to the encoder takes `port` last and opens the port, does its
 * work and closes the port again before returning; nothing stays open between calls:
 *   port 0       the ProxUsb library's device 0
 *   port 1..32   serial port COM<port> (19200 bit/s, 8N1)
 *   port 255     the first present USB HID device with hardware id VID_04DA&PID_003A
 *   other        result TESSERA_PORT_FAILED, no device touched
 * Calls block on the caller's thread; make one call at a time. Text the library writes is not
 * terminated: pass zero-filled buffers of the sizes given. The library keeps no pointer.
 */
#ifndef TESSERA_TESSERA_H
#define TESSERA_TESSERA_H

#include <stdint.h>

#if defined(_WIN32) && !defined(_WIN64)
#define TESSERA_CALL __stdcall
#else
#define TESSERA_CALL
#endif

/* The library's own build marks its exports; elsewhere the mark is empty. */
#if defined(TESSERA_BUILDING) && !defined(_WIN32)
#define TESSERA_API __attribute__((visibility("default")))
#else
#define TESSERA_API
#endif

/* Result codes. */
#define TESSERA_OK 0
#define TESSERA_REFUSED 1     /* the encoder refused or answered short; a write failed */
#define TESSERA_NO_CARD 3     /* no card answers */
#define TESSERA_PORT_FAILED 4 /* the port did not open, or no valid reply came in time */
#define TESSERA_BLANK_CARD 7
#define TESSERA_FOREIGN_CARD 8
#define TESSERA_NO_RECORD_COUNT 12
#define TESSERA_BAD_BLOCK_DATA 14 /* length not a multiple of 16, or inconsistent access bytes */
/* Any other nonzero result is a failure value of the ProxUsb library, passed on unchanged. */

#define TESSERA_PORT_PROXUSB 0
#define TESSERA_PORT_HID 255

/* Sizes of the callers' texts and buffers, in characters or bytes. */
#define TESSERA_HOTEL_CODE_DIGITS 24  /* ps, getps */
#define TESSERA_VERSION_SIZE 60       /* Get_Version: up to 59 characters */
#define TESSERA_KEY_BYTES 6           /* a MIFARE key: InitCard's keyA, a key header's key */
#define TESSERA_KEY_HEADER_SIZE 7     /* ReadData, WriteData: key type, then the key bytes */
#define TESSERA_BLOCK_SIZE 16         /* ReadData, WriteData: lengths are whole blocks */
#define TESSERA_TYPE_DIGITS 6         /* a card record's typeHex */
#define TESSERA_WORD_DIGITS 4         /* wordHex */
#define TESSERA_FLAG_DIGITS 2         /* flagHex */
#define TESSERA_PERIOD_TEXT_LENGTH 24 /* "YYYYMMDDhhmmYYYYMMDDhhmm" */
#define TESSERA_PERIOD_HEX_DIGITS 16  /* a period given as hex digits */
#define TESSERA_EXTRA_DATA_SIZE 32    /* extraData */
#define TESSERA_CARD_TEXT_SIZE 69     /* ReadOHCard: up to 68 characters */
#define TESSERA_CARD_NUMBER_SIZE 35   /* getno: 34 hex digits */

/* The card-type code of lock cards, for InitCard and UninitCard. */
#define TESSERA_LOCK_CARD_TYPE 0x0B

#ifdef __cplusplus
extern "C" {
#endif

/* Stores the hotel code, TESSERA_HOTEL_CODE_DIGITS hex digits (a shorter text counts as padded
 * with '0'), for every later call of the process. Returns 12. */
TESSERA_API int32_t TESSERA_CALL ps(const char* hotelCode);

/* Writes 24 hex digits for the stored hotel code into `hotelCodeOut` (at least
 * TESSERA_HOTEL_CODE_DIGITS bytes): the first 8 as given, the last 16 as stored (masked).
 * Returns 0. */
TESSERA_API int32_t TESSERA_CALL getps(char* hotelCodeOut);

/* 0: find the application sector through the card's directory; otherwise the sector that
 * holds the card record. Returns `sector`. */
TESSERA_API int32_t TESSERA_CALL SetSector(int32_t sector);

/* How card-record writes authenticate. Returns `keyMode`. */
TESSERA_API int32_t TESSERA_CALL SetKeyMode(int32_t keyMode);

/* The encoder's version text (at most 59 characters) into `version`, a zero-filled buffer of
 * at least TESSERA_VERSION_SIZE bytes. */
TESSERA_API int32_t TESSERA_CALL Get_Version(char* version, int32_t port);

/* TESSERA_OK when a card answers, TESSERA_NO_CARD when none does. */
TESSERA_API int32_t TESSERA_CALL ChkCard(int32_t port);

/* Asks the encoder to eject the card. */
TESSERA_API int32_t TESSERA_CALL PopCard(int32_t port);

/* Reads `length` bytes (a multiple of 16) from block address `address` (sector * 256 + block)
 * on through the following blocks of the sector. On entry `buffer` holds the key header: the
 * key type (0 key A, 1 key B, 2 the encoder's own key) and six key bytes; on success it holds
 * the data from its first byte. It must hold at least TESSERA_KEY_HEADER_SIZE and at least
 * `length` bytes.
 * `reserved` is ignored. */
TESSERA_API int32_t TESSERA_CALL ReadData(int32_t reserved, int32_t address, int32_t length,
                                          uint8_t* buffer, int32_t port);

/* Writes `length` bytes (a multiple of 16) from block address `address` on. `buffer` holds the
 * key header (key type 0 key A, 1 key B, 3 the encoder's own key; six key bytes) followed by
 * the data. A write starting at a sector trailer whose access bytes are inconsistent is
 * refused with TESSERA_BAD_BLOCK_DATA before anything is sent. `reserved` is ignored. */
TESSERA_API int32_t TESSERA_CALL WriteData(int32_t reserved, int32_t address, int32_t length,
                                           const uint8_t* buffer, int32_t port);

/* ---- Lock cards.
 *
 * The card record of the lock application lies in blocks 0..2 of the application sector: the
 * fixed sector (SetSector) or, with 0, the sector the card's MIFARE Application Directory or own
 * directory names (cards without either give TESSERA_FOREIGN_CARD). Card records are written
 * with the key the encoder keeps for the hotel under key mode 0, and with key B derived from the
 * card's serial and the hotel code under key mode 1 (prepare the sector with InitCard first).
 *
 * Texts: hex and digit texts are read up to their NUL, a missing character counting as '0';
 * characters that are not digits are converted without being refused. `typeHex` is 6 hex
 * digits (its first digit is the card class), `wordHex` 4, `flagHex` 2; `extraData` points to
 * 32 bytes stored as they are. */

/* A staff card. `mode` 0 or 1 (validity mode) for classes 4, 6, 7, 8 and 9 takes `period` as
 * 24 characters: "YYYYMMDDhhmmYYYYMMDDhhmm" (start, end; the first two year digits are not
 * read). `mode` 2 or 3 takes 17 characters: a character stored as it is, "hhmm", two characters
 * not read, "YYMMDDhhmm"; the low 8 bits of `modeValue` are stored beside them. Any other class
 * or a `mode` above 3 takes `period` as 16 hex digits. The card is written whatever it holds. */
TESSERA_API int32_t TESSERA_CALL IssueOHCard(const char* typeHex, const char* wordHex,
                                             const char* flagHex, const char* period,
                                             const uint8_t* extraData, uint32_t mode,
                                             int32_t modeValue, int32_t port);

/* As IssueOHCard, on a card that carries a record of this hotel: TESSERA_BLANK_CARD or
 * TESSERA_FOREIGN_CARD otherwise, with nothing written. */
TESSERA_API int32_t TESSERA_CALL ChangeOHCard(const char* typeHex, const char* wordHex,
                                              const char* flagHex, const char* period,
                                              const uint8_t* extraData, uint32_t mode,
                                              int32_t modeValue, int32_t port);

/* A guest card. Classes 8 and 9 take `period` as "YYYYMMDDhhmmYYYYMMDDhhmm"; other classes as
 * 16 hex digits. The card is written whatever it holds. */
TESSERA_API int32_t TESSERA_CALL IssueOHGuest(const char* typeHex, const char* wordHex,
                                              const char* flagHex, const char* period,
                                              const uint8_t* extraData, int32_t port);

/* As IssueOHGuest, on a card that carries a record of this hotel only. */
TESSERA_API int32_t TESSERA_CALL ChangeOHGuest(const char* typeHex, const char* wordHex,
                                               const char* flagHex, const char* period,
                                               const uint8_t* extraData, int32_t port);

/* The card's record as text into `text` (zero-filled, at least TESSERA_CARD_TEXT_SIZE bytes):
 * always the 34 hex digits of record bytes 0..16 first; for classes 4, 6, 7, 8 and 9 dates as
 * DDMMYY replace parts of it, and class 9 adds its 32 extra bytes as they are. `*valueOut` is set
 * to 0 first;
 * `*modeOut` receives the validity mode (not for class E data cards). On failure `text` and
 * `*modeOut` are untouched. A blank card gives TESSERA_BLANK_CARD, another hotel's card
 * TESSERA_FOREIGN_CARD. */
TESSERA_API int32_t TESSERA_CALL ReadOHCard(char* text, int32_t* modeOut, int32_t* valueOut,
                                            int32_t port);

/* The card's number, the 34 hex digits of record bytes 0..16, into `text` (at least
 * TESSERA_CARD_NUMBER_SIZE bytes).
 * The reserved arguments are ignored. */
TESSERA_API int32_t TESSERA_CALL getno(char* text, int32_t reserved1, int32_t reserved2,
                                       int32_t reserved3, int32_t port);

/* Cancels the card whose text ReadOHCard or getno gave (at least its first 16 characters are
 * read): the record area is overwritten with 0xFF, and the card reads as blank afterwards. Only
 * a card of this hotel is cancelled. `reserved` is ignored. */
TESSERA_API int32_t TESSERA_CALL canc(const char* cardHex, int32_t reserved, int32_t port);

/* Gives sector `sector` (low 8 bits) the hotel's keys: key A and key B derived from the card's
 * serial and the hotel code, blocks 0..2 readable with either key and writable only with key B.
 * Authenticates with key A = the six bytes at `keyA`, the key the sector has now (six 0xFF on a
 * fresh card). `cardTypeCode` (low 8 bits) is sent as given; TESSERA_LOCK_CARD_TYPE suits lock
 * cards. */
TESSERA_API int32_t TESSERA_CALL InitCard(int32_t cardTypeCode, int32_t sector, const uint8_t* keyA,
                                          int32_t port);

/* Returns sector `sector` to the factory configuration (keys six 0xFF, access bytes FF 07 80),
 * authenticating with key B as InitCard installed it when the key mode is 1. */
TESSERA_API int32_t TESSERA_CALL UninitCard(int32_t cardTypeCode, int32_t sector, int32_t port);

/* Reads the event records of the data card in the field and writes them to "sjk.txt" (cards
 * whose record byte 0 is 0xE1) or "sjk1.txt" in the current directory, replacing a file there.
 * The file is written only once every read succeeded, and whole or not at all.
 * TESSERA_NO_RECORD_COUNT when the card carries no count. */
TESSERA_API int32_t TESSERA_CALL rdr(int32_t port);

#ifdef __cplusplus
}
#endif

#endif /* TESSERA_TESSERA_H */
