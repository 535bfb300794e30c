/*
 * ProxUsb: the encoder's USB library, for a card encoder that appears as a byte-stream USB
 * device (a CDC-ACM tty). Only device index 0 exists; it is the tty named by the environment
 * variable PROXUSB_DEVICE, or /dev/ttyACM0 when that is unset. On Windows such a device is a
 * COM port: PROXUSB_DEVICE names it (COM7 or \\.\COM7), and without it there is no device.
 * The line runs raw at 19200 8N1.
 *
 * Every function takes the device index first and returns 0 on success or one of the
 * PROXUSB_* failure values below. The calls are blocking and meant for one caller at a time.
 */
#ifndef PROXUSB_PROXUSB_H
#define PROXUSB_PROXUSB_H

#include <stdint.h>

#if defined(_WIN32) && !defined(_WIN64)
#define PROXUSB_CALL __stdcall
#else
#define PROXUSB_CALL
#endif

/* The library's own build marks its exports; elsewhere the mark is empty. */
#if defined(PROXUSB_BUILDING) && !defined(_WIN32)
#define PROXUSB_API __attribute__((visibility("default")))
#else
#define PROXUSB_API
#endif

/* Where device index 0 is: the tty the variable names, else the default. Windows numbers a
 * CDC-ACM device's COM port itself; without PROXUSB_DEVICE there is none. */
#define PROXUSB_DEVICE_VARIABLE "PROXUSB_DEVICE"
#if defined(_WIN32)
#define PROXUSB_DEFAULT_DEVICE ""
#else
#define PROXUSB_DEFAULT_DEVICE "/dev/ttyACM0"
#endif

/* Failure values. They are negative so that a caller passing them on cannot mistake them
 * for its own positive result codes. */
#define PROXUSB_ERR_NO_DEVICE (-1) /* index other than 0, or the tty cannot be opened */
#define PROXUSB_ERR_NOT_OPEN (-2)  /* OpenRFDevice has not succeeded */
#define PROXUSB_ERR_ARGUMENT (-3)  /* a null buffer, or a length the call does not take */
#define PROXUSB_ERR_IO (-4)        /* the device failed or went away; or memory ran out */
#define PROXUSB_ERR_TIMEOUT (-5)   /* the device did not take the data in time */
#define PROXUSB_ERR_NO_DATA (-6)   /* ReadUSBData: no byte within the read wait */

/* The read wait ReadUSBData starts with after OpenRFDevice. */
#define PROXUSB_DEFAULT_READ_WAIT_MS 20
/* One ReadUSBData call never waits longer than this, whatever the read wait says, so a caller
 * keeping its own deadline is never held past it by more than this. */
#define PROXUSB_MAX_READ_WAIT_MS 20

#ifdef __cplusplus
extern "C" {
#endif

/* Opens device `index` (only 0). Opening an open device reopens it. */
PROXUSB_API int32_t PROXUSB_CALL OpenRFDevice(int32_t index);

/* Closes the device; harmless when it is not open. Returns 0. */
PROXUSB_API int32_t PROXUSB_CALL CloseRFDevice(int32_t index);

/* Sets the read wait in milliseconds: how long one ReadUSBData call waits for a byte when
 * none is pending (at most PROXUSB_MAX_READ_WAIT_MS; 0 or less: no wait at all). */
PROXUSB_API int32_t PROXUSB_CALL SetUSBTimeout(int32_t index, int32_t milliseconds);

/* Discards input received from the device and not read yet. */
PROXUSB_API int32_t PROXUSB_CALL ClearUSBBuffer(int32_t index);

/* Sends `length` bytes; 0 only when the device took all of them (within 5 seconds).
 * `count`, when not null, receives the number of bytes sent. */
PROXUSB_API int32_t PROXUSB_CALL WriteUSBData(int32_t index, const uint8_t* data, int32_t length,
                                              int32_t* count);

/* Delivers one byte into `buffer` (`length` must be 1): 0 with the byte, PROXUSB_ERR_NO_DATA
 * when none arrived within the read wait. `count`, when not null, receives 1 or 0. */
PROXUSB_API int32_t PROXUSB_CALL ReadUSBData(int32_t index, uint8_t* buffer, int32_t length,
                                             int32_t* count);

#ifdef __cplusplus
}
#endif

#endif /* PROXUSB_PROXUSB_H */
