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

#if defined(TESSERA_BUILDING)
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

#ifdef __cplusplus
extern "C" {
#endif

/* Stores the hotel code, 24 hex digits (a shorter text counts as padded with '0'), for every
 * later call of the process. Returns 12. */
TESSERA_API int32_t TESSERA_CALL ps(const char* hotelCode);

/* Writes 24 hex digits for the stored hotel code into `hotelCodeOut` (at least 24 bytes): the
 * first 8 as given, the last 16 as stored (masked). Returns 0. */
TESSERA_API int32_t TESSERA_CALL getps(char* hotelCodeOut);

/* 0: find the application sector through the card's directory; otherwise the sector that
 * holds the card record. Returns `sector`. */
TESSERA_API int32_t TESSERA_CALL SetSector(int32_t sector);

/* How card-record writes authenticate. Returns `keyMode`. */
TESSERA_API int32_t TESSERA_CALL SetKeyMode(int32_t keyMode);

/* The encoder's version text (at most 59 characters) into `version`, a zero-filled buffer of
 * at least 60 bytes. */
TESSERA_API int32_t TESSERA_CALL Get_Version(char* version, int32_t port);

/* TESSERA_OK when a card answers, TESSERA_NO_CARD when none does. */
TESSERA_API int32_t TESSERA_CALL ChkCard(int32_t port);

/* Asks the encoder to eject the card. */
TESSERA_API int32_t TESSERA_CALL PopCard(int32_t port);

/* Reads `length` bytes (a multiple of 16) from block address `address` (sector * 256 + block)
 * on through the following blocks of the sector. On entry `buffer` holds the key header: the
 * key type (0 key A, 1 key B, 2 the encoder's own key) and six key bytes; on success it holds
 * the data from its first byte. It must hold at least 7 and at least `length` bytes.
 * `reserved` is ignored. */
TESSERA_API int32_t TESSERA_CALL ReadData(int32_t reserved, int32_t address, int32_t length,
                                          uint8_t* buffer, int32_t port);

/* Writes `length` bytes (a multiple of 16) from block address `address` on. `buffer` holds the
 * key header (key type 0 key A, 1 key B, 3 the encoder's own key; six key bytes) followed by
 * the data. A write starting at a sector trailer whose access bytes are inconsistent is
 * refused with TESSERA_BAD_BLOCK_DATA before anything is sent. `reserved` is ignored. */
TESSERA_API int32_t TESSERA_CALL WriteData(int32_t reserved, int32_t address, int32_t length,
                                           const uint8_t* buffer, int32_t port);

#ifdef __cplusplus
}
#endif

#endif /* TESSERA_TESSERA_H */
