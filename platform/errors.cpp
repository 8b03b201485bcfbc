/*
 * Creates the numbered run-time errors and brings other failures into the same form. The Raise
 * functions throw a RuntimeError, with ErrorText supplying the text when the caller gives none,
 * and CaughtError converts whatever a handler has caught. ResourceShortage throws nothing and only
 * returns a number, so its caller decides what to raise.
 */
#include "platform/errors.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <new>

// The base class is initialised first and copies the text; only then may it be moved into text_.
RuntimeError::RuntimeError(int number, std::string text)
    : std::runtime_error(text), number_(number), text_(std::move(text)) {}

RuntimeError::RuntimeError(int number) : RuntimeError(number, ErrorText(number)) {}

std::string ErrorText(int number) {
  switch (number) {
    case ERR_INVALID_CALL: return "Invalid procedure call";
    case ERR_OVERFLOW: return "Overflow";
    case ERR_OUT_OF_MEMORY: return "Out of memory";
    case ERR_SUBSCRIPT: return "Subscript out of range";
    case ERR_DLL_LOAD: return "Error in loading DLL";
    case ERR_BAD_FILE: return "Bad file name or number";
    case ERR_FILE_NOT_FOUND: return "File not found";
    case ERR_DEVICE_IO: return "Device I/O error";
    case ERR_FILE_EXISTS: return "File already exists";
    case ERR_DISK_FULL: return "Disk full";
    case ERR_INPUT_PAST_END: return "Input past end of file";
    case ERR_TOO_MANY_FILES: return "Too many files";
    case ERR_PERMISSION: return "Permission denied";
    case ERR_RENAME_DRIVE: return "Can't rename with different drive";
    case ERR_PATH_ACCESS: return "Path/File access error";
    case ERR_PATH_NOT_FOUND: return "Path not found";
    case ERR_INVALID_PROPERTY: return "Invalid property value";
    case ERR_DLL_ENTRY: return "Specified DLL function not found";
    case ERR_PRINTER: return "Printer error";
    case ERR_CANCEL: return "Cancel";
    default: return "Application-defined or object-defined error";
  }
}

int ErrorFromErrno(int err) {
  switch (err) {
    case ENOENT: return ERR_FILE_NOT_FOUND;
    case ENOTDIR: return ERR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS: return ERR_PERMISSION;
    case EEXIST:
    case ENOTEMPTY: return ERR_FILE_EXISTS;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return ERR_DISK_FULL;
    case EXDEV: return ERR_RENAME_DRIVE;
    case EIO: return ERR_DEVICE_IO;
    case EMFILE:
    case ENFILE: return ERR_TOO_MANY_FILES;
    case ENAMETOOLONG:
    case EBADF: return ERR_BAD_FILE;
    case ENOMEM: return ERR_OUT_OF_MEMORY;
    // Any value not listed, 0 included, becomes 75.
    default: return ERR_PATH_ACCESS;
  }
}

int ResourceShortage() {
  // Descriptors a font lookup holds open at once, with one to spare.
  constexpr int PROBE_FILES = 4;
  // The descriptors stay open together, because opening and closing them one by one would only
  // prove that a single one is free.
  int held[PROBE_FILES];
  int n = 0;
  int err = 0;
  for (; n < PROBE_FILES; ++n) {
    held[n] = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (held[n] < 0) {
      // Saved at once, since the close calls below may change errno.
      err = errno;
      break;
    }
  }
  while (n > 0) ::close(held[--n]);
  // Another cause, such as a missing /dev/null, is no shortage and gives 0.
  if (err == EMFILE || err == ENFILE) return ERR_TOO_MANY_FILES;
  if (err == ENOMEM) return ERR_OUT_OF_MEMORY;
  return 0;
}

void RaiseError(int number) { throw RuntimeError(number); }

void RaiseError(int number, std::string text) { throw RuntimeError(number, std::move(text)); }

void RaiseErrno(int err) { throw RuntimeError(ErrorFromErrno(err)); }

RuntimeError CaughtError() {
  try {
    // Rethrows the exception being handled so the clauses below can sort it by type; with none
    // being handled, this ends the program through std::terminate.
    throw;
  } catch (const RuntimeError& e) {
    return e;
  } catch (const std::bad_alloc&) {
    // The clauses are tried in order, so RuntimeError and bad_alloc must precede their base
    // std::exception, or both would come out as number 5.
    return RuntimeError(ERR_OUT_OF_MEMORY);
  } catch (const std::exception& e) {
    return RuntimeError(ERR_INVALID_CALL, e.what());
  } catch (...) {
    return RuntimeError(ERR_INVALID_CALL);
  }
}
