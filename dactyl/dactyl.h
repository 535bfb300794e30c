/*
 * dactyl: drives a fingerprint card reader on a serial port or on USB, and compares fingerprint
 * templates in software.
 *
 * Every function that talks to the reader takes `port` first and opens the device, does its
 * work and closes the device again before returning; nothing stays open between calls. Only the
 * low 16 bits of `port` count, read as a signed number:
 *   0            the reader's own USB device (its two pipes)
 *   255          the first present USB HID device with hardware id VID_04DA&PID_003A
 *   any other    serial port COM<n> (19200 bit/s, 8N1), n clamped to 1..255
 * Calls block on the caller's thread (a live-finger call up to 25 s); calls on different serial
 * ports may run at once, USB calls one at a time. The caller owns every buffer and sizes it as
 * given; the library keeps no pointer after returning. A buffer the call needs that is null
 * gives DACTYL_DEVICE_FAILED before any device is touched.
 */
#ifndef DACTYL_DACTYL_H
#define DACTYL_DACTYL_H

#include <stdint.h>

#if defined(_WIN32) && !defined(_WIN64)
#define DACTYL_CALL __stdcall
#else
#define DACTYL_CALL
#endif

/* The library's own build marks its exports; elsewhere the mark is empty. */
#if defined(DACTYL_BUILDING) && !defined(_WIN32)
#define DACTYL_API __attribute__((visibility("default")))
#else
#define DACTYL_API
#endif

/* Result codes. A reader status byte the library does not name comes back unchanged (a value
 * from 5 to 255). */
#define DACTYL_OK 0
#define DACTYL_REFUSED 1 /* the reader refused (status 0xF6); USB: a report or pipe failed */
#define DACTYL_NO_CARD 3 /* no card on the reader (status 0x04) */
/* The device did not open; the call needs the reader's own USB device and `port` is not 0; USB:
 * no reply report, or a pipe write that kept failing; a buffer the call needs is null. */
#define DACTYL_DEVICE_FAILED 4
#define DACTYL_PIPE_READ_FAILED 16
#define DACTYL_NO_MATCH 56 /* MatchFinger: no match, or a template could not be read */
#define DACTYL_LINE_FAILED                                                                       \
  81                          /* serial: the frame was not written within 1500 ms; a read failed \
                               */
#define DACTYL_NO_REPLY 82    /* serial: no reply in time, or a gap of over 100 ms in it */
#define DACTYL_BAD_REPLY 83   /* the reply was malformed or lacked what the call reads */
#define DACTYL_NO_TEMPLATE 84 /* the card holds no fingerprint template */
#define DACTYL_NOT_READY 86   /* CheckDevice: no valid answer to the check */
#define DACTYL_TUNNEL_FAILED (-1)
#define DACTYL_ANNOUNCE_TIMED_OUT (-4)
#define DACTYL_FILE_FAILED (-6) /* ImgData2BMP: the bitmap file could not be written */

#define DACTYL_PORT_PIPE 0
#define DACTYL_PORT_HID 255

#define DACTYL_TEMPLATE_BYTES 256
#define DACTYL_IMAGE_WIDTH 256
#define DACTYL_IMAGE_HEIGHT 288
#define DACTYL_IMAGE_BYTES (DACTYL_IMAGE_WIDTH * DACTYL_IMAGE_HEIGHT)
#define DACTYL_PASSWORD_BYTES 6
#define DACTYL_KEY_BYTES 6
#define DACTYL_CARD_ID_BYTES 4
/* The longest version reply Get_Version can copy. */
#define DACTYL_VERSION_BYTES 197

/* Hook window messages: the frame the serial transport wrote (from its preamble on) and the
 * reply it received (from its opening flag on), wParam pointing at the bytes and lParam giving
 * their count; valid only during the call. */
#define DACTYL_FRAME_SENT 0x8100
#define DACTYL_FRAME_RECEIVED 0x8101

#ifdef __cplusplus
extern "C" {
#endif

/* A hook window. On Windows a window handle (HWND): the messages are sent to it with
 * SendMessageA, so the call waits while the window's thread handles each. Elsewhere a callback,
 * called synchronously on the calling thread while a serial call runs. */
#if defined(_WIN32)
typedef struct HWND__* DactylHookWindow;
#else
typedef void (*DactylHookWindow)(uint32_t message, uintptr_t wParam, intptr_t lParam);
#endif

/* ---- The reader and card data. */

/* Asks the reader whether it is ready: 0, DACTYL_NOT_READY when the check got no valid answer.
 * Ports 0 and 255 return 0 without touching a device. */
DACTYL_API int32_t DACTYL_CALL CheckDevice(int32_t port);
/* Makes the reader beep; the low byte of `beep` says how. */
DACTYL_API int32_t DACTYL_CALL ReaderBeep(int32_t port, int32_t beep);
/* Loads a password of DACTYL_PASSWORD_BYTES into the reader. Serial only: every port number
 * opens a COM port (0 opens COM1, 255 COM255). */
DACTYL_API int32_t DACTYL_CALL DownPassword(int32_t port, const uint8_t* password);
/* Serial: writes the four bytes FF 00 F3 00 to `version` without contacting the reader. USB:
 * writes the reader's version reply (up to DACTYL_VERSION_BYTES, not terminated). */
DACTYL_API int32_t DACTYL_CALL Get_Version(int32_t port, uint8_t* version);
/* Opens the serial port (every port number opens a COM port, as DownPassword) and stores the
 * card type 0x0400 in `cardType`. */
DACTYL_API int32_t DACTYL_CALL ReadCardType(int32_t port, uint16_t* cardType);
/* Reads the card's identifier into `cardId` (DACTYL_CARD_ID_BYTES). */
DACTYL_API int32_t DACTYL_CALL ReadCardId(int32_t port, uint8_t* cardId);
/* Reads `count` bytes of card data at `addr1`/`addr2` with the key (DACTYL_KEY_BYTES) and
 * `option` the reader understands; `count` counts as a signed 16-bit number, its low byte is
 * what the reader gets. */
DACTYL_API int32_t DACTYL_CALL ReadCard(int32_t port, int32_t addr1, int32_t addr2, int32_t count,
                                        int32_t option, const uint8_t* key, uint8_t* data);
/* Writes `count` bytes of card data, as ReadCard reads them. */
DACTYL_API int32_t DACTYL_CALL WriteCard(int32_t port, int32_t addr1, int32_t addr2, int32_t count,
                                         int32_t option, const uint8_t* key, const uint8_t* data);
/* Ejects the card. */
DACTYL_API int32_t DACTYL_CALL PopCard(int32_t port, int32_t reserved);

/* ---- Fingerprints and the reader's template buffer (DACTYL_TEMPLATE_BYTES). */

/* Captures a finger into a character; when `templ` is not null, then reads the buffer. */
DACTYL_API int32_t DACTYL_CALL GetFPCharacter(int32_t port, uint8_t* templ);
/* Captures a template; when `templ` is not null, then reads it out. */
DACTYL_API int32_t DACTYL_CALL GetFPTemplate(int32_t port, int32_t captureParam, int32_t reserved,
                                             uint8_t* templ);
/* Verifies a live finger against the template buffer. */
DACTYL_API int32_t DACTYL_CALL VerifyFingerprint(int32_t port, int32_t reserved);
/* Writes `templ` into the buffer and, when that worked, verifies a live finger against it. */
DACTYL_API int32_t DACTYL_CALL VerifyFingerprintByTemplate(int32_t port, int32_t reserved,
                                                           const uint8_t* templ);
DACTYL_API int32_t DACTYL_CALL ReadTemplateBuffer(int32_t port, uint8_t* templ);
DACTYL_API int32_t DACTYL_CALL WriteTemplateBuffer(int32_t port, const uint8_t* templ);
/* The reader's own USB device only (`port` 0; any other gives DACTYL_DEVICE_FAILED untouched):
 * reads the template buffer; generates a character or a template from the captured image. */
DACTYL_API int32_t DACTYL_CALL UploadFPTemplate(int32_t port, uint8_t* templ);
DACTYL_API int32_t DACTYL_CALL GenFPCharacter(int32_t port);
DACTYL_API int32_t DACTYL_CALL GenFPTemplate(int32_t port);
/* Always the reader's own USB device: captures an image into `image` (DACTYL_IMAGE_BYTES, rows
 * top first) and sets `imageLength` to DACTYL_IMAGE_BYTES as soon as the upload starts. */
DACTYL_API int32_t DACTYL_CALL GetFPImage(uint8_t* image, int32_t* imageLength);
/* Writes a 256 x 288 grey image (rows top first) as an 8-bit bottom-up bitmap file. */
DACTYL_API int32_t DACTYL_CALL ImgData2BMP(const uint8_t* image, const char* fileName);
/* Compares two 256-byte templates at security level 1..5 (lower levels count as 1, higher as
 * 5). DACTYL_OK when they match, DACTYL_NO_MATCH when they do not or either cannot be read. */
DACTYL_API int32_t DACTYL_CALL MatchFinger(const uint8_t* templ1, const uint8_t* templ2,
                                           int32_t level);

/* ---- Fingerprint cards. `cardParam`, `issueParam`, `acParam1` and `acParam2` are the
 * reader's; their low bytes pass unchanged. */

/* 0 when the card holds a fingerprint template, DACTYL_NO_TEMPLATE when not. */
DACTYL_API int32_t DACTYL_CALL CheckFPCardTemplate(int32_t port, int32_t cardParam);
/* Loads the card's template into the buffer; when `templ` is not null, then reads it out. */
DACTYL_API int32_t DACTYL_CALL GetFPCardTemplate(int32_t port, int32_t cardParam, uint8_t* templ);
/* Loads the card's template, then verifies a live finger against it. */
DACTYL_API int32_t DACTYL_CALL VerifyFPCard(int32_t port, int32_t cardParam, int32_t reserved);
DACTYL_API int32_t DACTYL_CALL EraseFPCard(int32_t port, int32_t cardParam);
/* Captures a template and writes it to the card. */
DACTYL_API int32_t DACTYL_CALL IssueFPCard(int32_t port, int32_t captureParam, int32_t reserved,
                                           int32_t cardParam, int32_t issueParam);
/* Writes `templ` into the buffer, then to the card. */
DACTYL_API int32_t DACTYL_CALL IssueFPCardByTemplate(int32_t port, int32_t reserved1,
                                                     int32_t reserved2, int32_t cardParam,
                                                     int32_t issueParam, const uint8_t* templ);
/* As IssueFPCard; when `templ` is not null, also reads the captured template out. */
DACTYL_API int32_t DACTYL_CALL IssueFPCardGetTemplate(int32_t port, int32_t captureParam,
                                                      int32_t reserved, int32_t cardParam,
                                                      int32_t issueParam, uint8_t* templ);
/* As IssueFPCard, then gives the reader the two access-control parameters. */
DACTYL_API int32_t DACTYL_CALL IssueAccessControlFPCard(int32_t port, int32_t captureParam,
                                                        int32_t reserved, int32_t cardParam,
                                                        int32_t issueParam, int32_t acParam1,
                                                        int32_t acParam2);

/* ---- Hook windows. */

/* Stores `window` (null switches it off) for the serial port numbered by the low 16 bits of
 * `port`, read as signed; a number outside 0..255 stores nothing. Returns that number. */
DACTYL_API int32_t DACTYL_CALL SetHookWindow(int32_t port, DactylHookWindow window);

#ifdef __cplusplus
}
#endif

#endif /* DACTYL_DACTYL_H */
