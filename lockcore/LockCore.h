/*
 * LockCore: the encoder library behind lockgate's lock driver. It writes, reads and cancels
 * guest cards on the card encoder through libtessera.
 *
 * Init opens a session on one encoder port; the card calls work on that port until
 * EndSession. Every card call is one blocking exchange with the encoder on the caller's
 * thread. Make one call at a time: a call made while another is still running fails with
 * LOCKCORE_BUSY and touches nothing.
 *
 * Texts are zero-terminated GBK strings. Results: the low 16 bits are 0 on success; a failure
 * is one of the LOCKCORE_* codes below, or a result code of libtessera passed on unchanged
 * (1 refused, 3 no card on the encoder, 4 port or transport failure, 7 blank card, 8 card of
 * another hotel; a negative value is a failure of the USB library). Beside its result, every
 * call leaves a message for the caller's log, which GetLastMessage gives: why it failed
 * (naming the file and setting at fault), or what it had to put right on its way.
 *
 * Settings file. Init reads LockCore.ini from the directory named by the environment variable
 * LOCKCORE_DIR, or else from the directory of the running program; section [LockCore]:
 *   HotelCode  24 hex digits: the hotel code the locks know (required)
 *   Sector     the sector holding the card record; 0: find it through the card's directory
 *              (default 1, so blank cards can be written)
 *   KeyMode    how card writes authenticate, as libtessera's SetKeyMode (default 0)
 *   Word       4 hex digits written into every card for the locks (default 0000)
 *   CardNoFile file keeping the last card number issued, beside LockCore.ini unless absolute
 *              (default LockCore.cardno); a copy of it is kept beside it, its name with
 *              ".copy" added
 *   CardNumberStore
 *              empty (the default): card numbers come from CardNoFile. Otherwise a libpq
 *              connection string ("host=db.hotel.lan port=5432 dbname=hotel user=desk", or a
 *              postgresql:// URI) naming the PostgreSQL database that holds the hotel's one card
 *              number sequence (share/lockgate/LockCore.postgresql.sql), which every front desk
 *              of the hotel takes its numbers from. It holds no password: libpq reads that from
 *              the file PGPASSFILE names, else from .pgpass beside LockCore.ini. Reaching the
 *              server waits at most connect_timeout seconds (2 unless the string says otherwise),
 *              a statement at most 3 seconds. LockCore.dll has no PostgreSQL client and refuses
 *              any CardNumberStore.
 * Card numbers run from 1 up and are never handed out twice, across restarts and across
 * processes sharing the files or the sequence, also after a crash of the server. A number is
 * taken before the card is written; one taken for a card that then fails is not used again.
 * When one of the two counter files is lost or damaged, numbering goes on from the other, which
 * rebuilds it. When neither holds a number but one holds something else, NewKey and DupKey fail
 * with LOCKCORE_CARD_NUMBERS until a technician puts one right. With both files gone, numbering
 * starts again at 1, as in a new installation.
 *
 * LockCore keeps no log. NewKey and DupKey report a card number that cannot be taken, and then
 * write no card: LOCKCORE_CARD_NUMBER_STORE when CardNumberStore cannot be used as written,
 * LOCKCORE_CARD_NUMBERS when no number can be taken now (the counter files cannot be used, the
 * server cannot be reached, the sequence is missing or used up); GetLastMessage says which.
 * lockgate's driver writes the code and the message into its log ("发卡失败268", "发卡失败263").
 * Init does not look at the card numbers, so reading and erasing cards go on while the server
 * is away; each NewKey and DupKey tries the server again, so issuing resumes by itself once it
 * is back.
 *
 * A guest card carries, besides its period: class 9, the card number, the room code, the
 * guest name, and whether it is a copy (flag byte 01) or a new card (00).
 */
#ifndef LOCKCORE_LOCKCORE_H
#define LOCKCORE_LOCKCORE_H

#include <stdint.h>

#if defined(_WIN32) && !defined(_WIN64)
#define LOCKCORE_CALL __stdcall
#else
#define LOCKCORE_CALL
#endif

/* The library's own build marks its exports; elsewhere the mark is empty. */
#if defined(LOCKCORE_BUILDING) && !defined(_WIN32)
#define LOCKCORE_API __attribute__((visibility("default")))
#else
#define LOCKCORE_API
#endif

/* Result codes of LockCore's own failures. */
#define LOCKCORE_OK 0
/* No session: Init has not succeeded, or EndSession ran. */
#define LOCKCORE_NOT_OPEN 0x101
/* Init: a port code other than 0 (USB) and 1..6 (COM1..COM6). */
#define LOCKCORE_BAD_PORT 0x102
/* Init: LockCore.ini cannot be read or has no HotelCode. */
#define LOCKCORE_NO_SETTINGS 0x103
/* Init: a setting cannot be right (hotel code, sector, word). */
#define LOCKCORE_BAD_SETTINGS 0x104
/* Init: the encoder does not answer on the port. */
#define LOCKCORE_NO_ENCODER 0x105
/* A null pointer; a period that is not 24 digits of real dates and times in 2000..2099 ending
 * after it starts; a room code that is empty or longer than LOCKCORE_ROOM_BYTES. */
#define LOCKCORE_BAD_ARGUMENT 0x106
/* No card number can be taken now: the counter file cannot be used, the card number store cannot
 * be reached or has no sequence, or the numbers are used up. */
#define LOCKCORE_CARD_NUMBERS 0x107
/* The card on the encoder is not a guest card LockCore wrote. */
#define LOCKCORE_NOT_GUEST_CARD 0x108
/* EraseCard: the card carries another number. */
#define LOCKCORE_WRONG_CARD 0x109
/* Another call is still running. */
#define LOCKCORE_BUSY 0x10A
/* An unexpected failure inside LockCore (out of memory). */
#define LOCKCORE_FAILED 0x10B
/* NewKey, DupKey: CardNumberStore in LockCore.ini does not parse, names a keyword libpq does
 * not know, or holds a password; or LockCore.dll, which has no PostgreSQL client, is given one. */
#define LOCKCORE_CARD_NUMBER_STORE 0x10C

/* Sizes of ReadCard's buffers and of the texts on the card. */
#define LOCKCORE_TEXT_SIZE 51
#define LOCKCORE_ROOM_BYTES 8
#define LOCKCORE_GUEST_BYTES 20

#ifdef __cplusplus
extern "C" {
#endif

/* Opens a session on the encoder at `port` (0 USB, 1..6 COM1..COM6): reads the settings file,
 * gives the hotel code and card settings to libtessera, and checks that the encoder answers.
 * `softwareCode`, `server`, `caller`, `reserved1` and `reserved2` name the calling software
 * and its installation; LockCore does not use them. A new Init replaces the session. */
LOCKCORE_API int32_t LOCKCORE_CALL Init(int32_t softwareCode, const char* server,
                                        const char* caller, int32_t port, int32_t reserved1,
                                        int32_t reserved2);

/* Ends the session. Returns LOCKCORE_OK, also when none was open. */
LOCKCORE_API int32_t LOCKCORE_CALL EndSession(void);

/* Writes a new guest card for room `roomCode` on the card on the encoder, valid for `period`:
 * 24 digits, start and end each as YYYYMMDDhhmm, the end after the start. The guest name is
 * cut to 20 bytes (at a character boundary). On success *cardNo receives the card's number.
 * A failure before anything reached the card (a refused argument, no card on the encoder)
 * leaves *cardNo alone. A write that failed once begun gives *cardNo the number that was being
 * written, and the card, which may hold part of the new record, is read back and cancelled
 * until it reads blank; it is looked for during about 1.5 s when it is out of reach, so a card
 * taken away for a moment is made void all the same. GetLastMessage says how that ended. `dt`
 * (the multi-lift setting) and the reserved arguments are not used. */
LOCKCORE_API int32_t LOCKCORE_CALL NewKey(const char* roomCode, int32_t reserved2,
                                          const char* period, const char* guestName,
                                          int32_t reserved5, int32_t reserved6, int32_t reserved7,
                                          int64_t* cardNo, int32_t reserved9, int32_t reserved10,
                                          int32_t reserved11, const char* dt);

/* As NewKey, for a copy of the room's current guest card: the card gets its own number and
 * is marked as a copy. */
LOCKCORE_API int32_t LOCKCORE_CALL DupKey(const char* roomCode, int32_t reserved2,
                                          const char* period, const char* guestName,
                                          int32_t reserved5, int32_t reserved6, int32_t reserved7,
                                          int64_t* cardNo, int32_t reserved9, int32_t reserved10,
                                          int32_t reserved11, const char* dt);

/* Reads the guest card on the encoder. Each text buffer holds LOCKCORE_TEXT_SIZE bytes and
 * receives a zero-terminated text: `roomCode`, `guestName`, `period` (24 digits as NewKey
 * takes it), `cardText` (the card's record as libtessera's ReadOHCard gives it, first 36
 * characters); `reserved5` and `reserved8` are set empty. *cardNo receives the card number,
 * *isCopy 1 for a copy and 0 for a new card, *reserved11 and *reserved12 0. Nothing is
 * written on failure. */
LOCKCORE_API int32_t LOCKCORE_CALL ReadCard(char* roomCode, char* guestName, char* period,
                                            char* cardText, char* reserved5, int32_t reserved6,
                                            int32_t reserved7, char* reserved8, int32_t* cardNo,
                                            int32_t* isCopy, int32_t* reserved11,
                                            int32_t* reserved12);

/* Cancels the guest card on the encoder after checking that it carries number `cardNo`
 * (LOCKCORE_WRONG_CARD otherwise, and the card is left as it was). *erasedCardNo receives the
 * number on success. */
LOCKCORE_API int32_t LOCKCORE_CALL EraseCard(int32_t cardNo, int32_t reserved2, int32_t reserved3,
                                             int32_t* erasedCardNo);

/* The message of the last call of the functions above into `text` (`size` bytes, cut to
 * size - 1 bytes and zero-terminated); empty when the call had nothing to say. Unlike the card
 * texts it is UTF-8, so that the file names it gives come through whole. The message stays until
 * the next call. */
LOCKCORE_API int32_t LOCKCORE_CALL GetLastMessage(char* text, int32_t size);

#ifdef __cplusplus
}
#endif

#endif /* LOCKCORE_LOCKCORE_H */
