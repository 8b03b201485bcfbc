/*
 * Braxutl: Utility Functions, version 2.20 (libbraxutl.so.2).
 *
 * A small library of unrelated utility functions for programs that can call
 * library functions by name: calling a procedure through an address, file
 * size and date, the process environment, the library's version text, the
 * disk cache, a control's window handle and a database engine's error hook.
 *
 * Every export is a plain C function. Texts are zero-terminated ANSI
 * (Windows-1252) text; buffers belong to the caller, who makes them large
 * enough (no length is passed). Results are 0 for success and small distinct
 * codes for each failure. No export shows a message, raises an error or keeps
 * state between calls.
 *
 * Load it by name (dlopen("libbraxutl.so.2") and dlsym), or link it with
 * `pkg-config --cflags --libs braxutl`.
 */
#ifndef BRAXUTL_H
#define BRAXUTL_H

#include <stdint.h>

#include "platform/driver.h" /* EXTDEVICEMODEPROC, DEVMODE */

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define BRAXUTL_API __attribute__((visibility("default")))
#else
#define BRAXUTL_API
#endif

/* The version text ASKVERSION writes: six characters and the zero (7 bytes). */
#define BRAXUTL_VERSION_TEXT "2.20.1"
#define BRAXUTL_VERSION_TEXT_SIZE 7

/* ---- Library frame ---------------------------------------------------- */

/* Called when a client is done with the library; returns 1 for any exit code. */
BRAXUTL_API int16_t WEP(int16_t exitCode);

/* Run-time library entry without behaviour of its own; returns 0. */
BRAXUTL_API int16_t ___EXPORTEDSTUB(void);

/* ---- Procedure-call bridge -------------------------------------------- */

/*
 * Calls `target` (a printer driver's "EXTDEVICEMODE" entry, or any procedure
 * with that argument list) with the eight arguments that follow, in the same
 * order and unchanged: null pointers arrive as null, texts are passed, not
 * copied. Returns the target's result untouched (carried in 32 bits, so a
 * 32-bit result comes back whole). The arguments are not examined; a null
 * target is not called and gives 0.
 */
BRAXUTL_API int32_t CALLPROCEXT(EXTDEVICEMODEPROC target, uint16_t window, uint16_t module, DEVMODE* output,
                                const char* device, const char* port, const DEVMODE* input,
                                const char* profile, uint16_t mode);

/* The argument list of a driver's "DEVICEMODE" entry. */
typedef int32_t (*DEVICEMODEPROC)(uint16_t window, uint16_t module, const char* device, const char* port);

/* As CALLPROCEXT, for a procedure with DEVICEMODE's argument list. */
BRAXUTL_API int32_t CALLPROCSTD(DEVICEMODEPROC target, uint16_t window, uint16_t module, const char* device,
                                const char* port);

/* ---- File utilities --------------------------------------------------- */

/*
 * The size in bytes of the first file that matches `path`, or -1.
 * `path` may hold "*" and "?" in its last element; "/" and "\" both separate
 * directories. Only regular files match: directories, devices and hidden files
 * (a name starting with ".") do not. With wildcards the first match in
 * directory order counts. -1 also for no match, a null path, and a size that
 * does not fit a signed 32-bit number.
 */
BRAXUTL_API int32_t GETFILESIZE(const char* path);

/*
 * Stamps the file `path` with the last-write date and time `dateTime`, exactly
 * 14 characters "DD/MM/YY HH:MM" read by position (the separators at 2, 5, 8
 * and 11 are not examined). Each two-character field is read like atoi:
 * leading blanks and tabs, one "+" or "-", digits up to the field's end; a
 * field without digits is 0. The year is 1900 + YY and must lie in 1980..2107
 * (so YY is 80..99). Date and time are local time, seconds 0; the day is not
 * checked against the month (31/02 rolls over into March, as the calendar
 * counts on). The file is opened read-only, so a read-only file is stamped too; its
 * last-access time is left as it was. `path` names one file (wildcards are
 * taken literally) of at most 139 characters.
 *
 * Results, tested in this order:
 *    0  date and time set
 *   -1  dateTime is null or not 14 characters long
 *   -2  year outside 1980..2107
 *   -3  month not 1..12
 *   -4  day not 1..31
 *   -5  hour not 0..23
 *   -6  minute not 0..59
 *   -7  file cannot be opened: null, longer than 139 characters, missing,
 *       not a regular file, no permission
 *   -8  date and time cannot be set (immutable file, read-only file system)
 *   -9  file cannot be closed
 */
BRAXUTL_API int16_t CHANGEFILEDATE(const char* path, const char* dateTime);

/* ---- System queries --------------------------------------------------- */

/*
 * Finds the environment entry of the variable `name` (whole name, letter case
 * significant) and copies the whole entry "NAME=value" with its terminating
 * zero into `buffer`, which must be large enough for it. Returns 0, or -1 when
 * no variable has that name, the name is empty, or an argument is null;
 * `buffer` is not written then.
 */
BRAXUTL_API int16_t GETDOSVAR(const char* name, char* buffer);

/* Writes the 7 bytes "2.20.1\0" into `buffer` and returns 0 (-1 for null). */
BRAXUTL_API int16_t ASKVERSION(char* buffer);

/*
 * Asks the disk cache to write back pending writes: the system's sync().
 * Returns 0x4A10, the request's AX value, which no cache changes on this
 * platform.
 */
BRAXUTL_API int16_t FLUSHCACHE(void);

/* 1 when a SMARTDrive disk cache answers; there is none here: always 0. */
BRAXUTL_API int16_t ISSMARTDRIVEINSTALLED(void);

/*
 * The calling program's forms run-time may offer its control services through
 * this dispatcher, exported by the calling program under the name
 * BRAX_CONTROLSERVICE (an executable exports it when linked with -rdynamic /
 * ENABLE_EXPORTS, or a library loaded with RTLD_GLOBAL). `service` is the
 * service number; `control` the run-time's 32-bit control handle.
 */
typedef int32_t (*BRAX_CONTROLSERVICEPROC)(uint16_t service, uint32_t control);
#define BRAX_CONTROLSERVICE_NAME "BRAX_CONTROLSERVICE"
#define BRAX_SERVICE_CONTROLHWND 11

/*
 * The 16-bit window handle of a control: service 11 of the calling program's
 * BRAX_CONTROLSERVICE with `control` passed unchanged, its result cut to 16
 * bits. 0 when the calling program offers no dispatcher.
 */
BRAXUTL_API uint16_t CONTROLHWND(uint32_t control);

/* ---- Database error hook ---------------------------------------------- */

/* The error procedure handed to a database engine: a 6-byte error report of
 * a 16-bit code and 32 bits of detail. */
typedef void (*DBERRORPROCTYPE)(int16_t code, uint32_t detail);

/*
 * The engine's "DT_SET_DBERR" entry: installs `errorProcedure`, with the
 * client's 4 bytes `clientArgument`, and returns its status (carried in 32
 * bits, meaningful in 16).
 */
typedef int32_t (*DT_SET_DBERRPROC)(DBERRORPROCTYPE errorProcedure, uint32_t clientArgument);
#define BRAX_ENGINE_ENTRY "DT_SET_DBERR"

/*
 * Hands DBERRORPROC to a database engine, so that the engine's error reports
 * are swallowed: loads "RDM330.DLL" (librdm330.so), else "VISTA.DLL"
 * (libvista.so), from the calling program's directory and then the system's
 * library path, without any message; calls its DT_SET_DBERR(DBERRORPROC,
 * clientArgument), the 4 client bytes unchanged; releases the engine again.
 * Results: 1 no engine could be loaded; 2 the engine has no DT_SET_DBERR;
 * otherwise DT_SET_DBERR's status cut to 16 bits. The procedure stays in
 * effect only while the client itself keeps the engine loaded.
 */
BRAXUTL_API int16_t SETDBERRPROC(uint32_t clientArgument);

/* The library's error procedure: reads nothing, returns at once. */
BRAXUTL_API void DBERRORPROC(int16_t code, uint32_t detail);

#ifdef __cplusplus
}
#endif

#endif
