/*
 * The printer driver module interface.
 *
 * A printer driver is an ELF shared object named <DRIVER>.DRV in the program
 * directory. WIN.INI's [windows] device=<device>,<DRIVER>,<port> names the
 * default printer; the program loads the driver with LoadLibrary and finds
 * its entries with GetProcAddress by the names below.
 *
 * Every entry is a plain C function. Texts are zero-terminated Windows-1252.
 */
#ifndef QUODEX_DRIVER_H
#define QUODEX_DRIVER_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The public part of the Windows 3.1 device mode: 68 bytes at the Windows
 * offsets. A driver's full device mode is this record followed by
 * dmDriverExtra bytes of its own. */
#pragma pack(push, 1)
typedef struct DEVMODE {
  char dmDeviceName[32];    /*  0 */
  uint16_t dmSpecVersion;   /* 32 */
  uint16_t dmDriverVersion; /* 34 */
  uint16_t dmSize;          /* 36: size of the public part, 68 */
  uint16_t dmDriverExtra;   /* 38: driver bytes that follow */
  uint32_t dmFields;        /* 40: DM_* bits of the fields that are set */
  int16_t dmOrientation;    /* 44: DMORIENT_PORTRAIT or DMORIENT_LANDSCAPE */
  int16_t dmPaperSize;      /* 46: DMPAPER_* or 0 for a custom size */
  int16_t dmPaperLength;    /* 48: tenths of a millimetre, portrait height */
  int16_t dmPaperWidth;     /* 50: tenths of a millimetre, portrait width */
  int16_t dmScale;          /* 52 */
  int16_t dmCopies;         /* 54 */
  int16_t dmDefaultSource;  /* 56 */
  int16_t dmPrintQuality;   /* 58 */
  int16_t dmColor;          /* 60 */
  int16_t dmDuplex;         /* 62 */
  int16_t dmYResolution;    /* 64 */
  int16_t dmTTOption;       /* 66 */
} DEVMODE;
#pragma pack(pop)

#define DEVMODE_PUBLIC_SIZE 68
#define DM_SPECVERSION 0x030A

/* dmFields bits */
#define DM_ORIENTATION 0x00000001UL
#define DM_PAPERSIZE 0x00000002UL
#define DM_PAPERLENGTH 0x00000004UL
#define DM_PAPERWIDTH 0x00000008UL

/* dmOrientation */
#define DMORIENT_PORTRAIT 1
#define DMORIENT_LANDSCAPE 2

/* dmPaperSize */
#define DMPAPER_LETTER 1
#define DMPAPER_LEGAL 5
#define DMPAPER_A4 9

/* ExtDeviceMode request codes (its last argument) */
#define DM_UPDATE 1
#define DM_COPY 2
#define DM_PROMPT 4
#define DM_MODIFY 8

/* Failures of the size query that name their cause */
#define DM_ERR_NO_PRINTER (-2)
#define DM_ERR_NO_SERVER (-3)

/*
 * "EXTDEVICEMODE": the Windows 3.1 ExtDeviceMode contract.
 *   mode 0: return the size of the driver's full device mode (68 + extra).
 *   mode DM_COPY: write the current settings into `output` (full size).
 *   mode DM_MODIFY: merge the fields of `input` that input->dmFields names
 *     into the settings (before they are copied or stored).
 *   mode DM_UPDATE: store the resulting settings as the new defaults.
 *   `profile` names the profile holding the settings; null means the
 *   driver's own default place.
 * Result: the size for mode 0; otherwise 1 (IDOK) on success, or a negative
 * value when the settings cannot be had or stored. A printer that does not
 * exist (or a print server that does not answer) fails the size query with
 * a value of 0 or less: DM_ERR_NO_PRINTER when the print server says there
 * is no such printer, DM_ERR_NO_SERVER when no print server answers, -1 (or
 * 0) for any other failure.
 * The result is carried in 32 bits, as the register pair carries it; its
 * value always fits 16 bits.
 */
typedef int32_t (*EXTDEVICEMODEPROC)(uint16_t window, uint16_t module, DEVMODE* output, const char* device,
                                     const char* port, const DEVMODE* input, const char* profile,
                                     uint16_t mode);

/* Page geometry in points (1/72 inch): the paper as it lies for the
 * device mode's orientation, and the printable rectangle inside it. */
typedef struct QDX_PAGEGEOMETRY {
  double paperWidth;
  double paperHeight;
  double printableLeft;
  double printableTop;
  double printableWidth;
  double printableHeight;
} QDX_PAGEGEOMETRY;

/*
 * "DEVICEGEOMETRY": the page geometry for `devmode` (a full device mode as
 * DM_COPY wrote it). Returns 0, or a run-time error number (482 printer error
 * when the printer cannot be reached).
 */
typedef int32_t (*DEVICEGEOMETRYPROC)(const char* device, const char* port, const DEVMODE* devmode,
                                      QDX_PAGEGEOMETRY* geometry);

/*
 * "DEVICESTARTDOC": a document named `docName` (the input file's name
 * without its directory) is about to be written. The driver creates a new
 * temporary file for the print device to write the PDF into, in a place from
 * which DEVICEENDDOC can deliver it cheaply, and answers its path (in
 * `spoolPath`, at most spoolPathSize bytes with the terminating zero) and an
 * open descriptor of it (`*spoolFile`, read-write, close-on-exec). The print
 * device writes the document through that descriptor, never opening the
 * path, keeps it open until DEVICEENDDOC has returned and closes it then.
 * Returns 0, or a run-time error number (76 path not found, 70 permission
 * denied, 61 disk full, 482 printer error ...); after an error *spoolFile is
 * -1 and no file is left. On a failure the driver may leave a short
 * description of what failed in `spoolPath` (the folder it could not make),
 * for the system log; the caller reports the error number.
 */
typedef int32_t (*DEVICESTARTDOCPROC)(const char* device, const char* port, const DEVMODE* devmode,
                                      const char* docName, char* spoolPath, uint32_t spoolPathSize,
                                      int32_t* spoolFile);

/*
 * "DEVICEENDDOC": the hand-over of a finished document. `spoolPath` and
 * `spoolFile` are what DEVICESTARTDOC answered (the descriptor still open;
 * the driver reads the document through it and does not close it). With
 * `complete` 1 the PDF is complete: the driver delivers it (the PDF printer
 * renames it to its final name, a CUPS queue submits it as a job) and writes
 * a short description of where it went into `where` (a path or "queue
 * job-id"; may be null). With `complete` 0 the document is abandoned and the
 * driver removes the spool file. Either way the spool file's name is gone
 * (renamed or deleted) afterwards. Returns 0, or a run-time error number.
 */
typedef int32_t (*DEVICEENDDOCPROC)(const char* device, const char* port, const DEVMODE* devmode,
                                    const char* docName, const char* spoolPath, int32_t spoolFile,
                                    int32_t complete, char* where, uint32_t whereSize);

/*
 * "DEVICELOCKFILE": where the lock file of the printer's settings lives.
 * The program holds an exclusive lock on that file from reading the
 * printer's orientation until it has put it back, and keeps in it the
 * original orientation while the printer is switched (see
 * quodex/printer/orientation_lock.h). The file lies with the settings that
 * DM_UPDATE changes, so that every job that changes them takes the same
 * lock, whichever program folder it comes from. The driver writes the
 * file's path into `path` (at most pathSize bytes with the terminating zero)
 * and makes the folder that holds it when it is missing. `profile` is as for
 * EXTDEVICEMODE. Returns 0, or a run-time error number (76 path not found,
 * 70 permission denied, 482 printer error ...).
 * A driver without this entry keeps its settings with the program's own:
 * the lock file lies beside the program's settings.
 */
typedef int32_t (*DEVICELOCKFILEPROC)(const char* device, const char* port, const char* profile, char* path,
                                      uint32_t pathSize);

#define QDX_ENTRY_EXTDEVICEMODE "EXTDEVICEMODE"
#define QDX_ENTRY_DEVICEGEOMETRY "DEVICEGEOMETRY"
#define QDX_ENTRY_DEVICESTARTDOC "DEVICESTARTDOC"
#define QDX_ENTRY_DEVICEENDDOC "DEVICEENDDOC"
#define QDX_ENTRY_DEVICELOCKFILE "DEVICELOCKFILE"

#ifdef __cplusplus
}
#endif

#endif
