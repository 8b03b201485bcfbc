// Module functions with the Windows result contract, over dlopen/dlsym.
//
// A module handle is a small number from a table: a value below 32 is a
// failure code (2 file not found, 11 not a loadable module), as LoadLibrary
// answers on Windows. Loading the same module twice gives the same handle and
// needs two FreeLibrary calls.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

using HINSTANCE = std::uint16_t;
using FARPROC = void (*)();

constexpr std::uint16_t SEM_FAILCRITICALERRORS = 0x0001;
constexpr std::uint16_t SEM_NOOPENFILEERRORBOX = 0x8000;

// Looks `name` up as given, then in its Linux form (NAME.DLL becomes
// libname.so): first in the program directory, whatever the letter case of
// the name there (pdfprint.drv finds PDFPRINT.DRV), then along the system's
// library path. Never in the current directory. Never shows a box. A module
// already loaded from where the name leads is not looked for again: its
// handle comes back with one reference more.
HINSTANCE LoadLibrary(const char* name);
// The module's own export `name`; null for a name it does not define itself,
// even when a library it depends on does.
FARPROC GetProcAddress(HINSTANCE module, const char* name);
void FreeLibrary(HINSTANCE module);
// The path of the file the module was loaded from, cut to `size` - 1
// characters; its length, 0 for a handle that is not loaded.
int GetModuleFileName(HINSTANCE module, char* fileName, int size);

// Keeps the mode and returns the previous one; loading never shows a box anyway.
std::uint16_t SetErrorMode(std::uint16_t mode);

// On this platform a procedure instance is the procedure itself.
FARPROC MakeProcInstance(FARPROC proc, HINSTANCE instance);

namespace platform {

// The path of the regular file `name` in the program folder: the file of
// exactly that name, else the one whose name differs only in letter case,
// as LoadLibrary finds it there (a module loaded from there is taken to be
// there still). "" when there is none (or `name` holds a "/").
std::string ProgramFolderFile(const std::string& name);

// Why the last LoadLibrary of this thread that failed could not load a file
// it found (the dynamic loader's words, e.g. a library it needs is missing);
// empty when it found no file.
std::string LastLoadError();

// A loaded module, released (FreeLibrary) when it goes. It holds the handle
// LoadLibrary answered: a value below 32 is the failure code and owns
// nothing. Movable, not copyable.
class Module {
 public:
  Module() = default;
  explicit Module(const std::string& name) : handle_(LoadLibrary(name.c_str())) {}
  ~Module() { reset(); }
  Module(Module&& other) noexcept : handle_(std::exchange(other.handle_, 0)) {}
  Module& operator=(Module&& other) noexcept {
    if (this != &other) {
      reset();
      handle_ = std::exchange(other.handle_, 0);
    }
    return *this;
  }
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  bool loaded() const { return handle_ >= 32; }
  // The handle, or the failure code of the load.
  HINSTANCE handle() const { return handle_; }

  // The module's own export `name` as a procedure of type `Proc`; null when
  // it has none (or nothing is loaded).
  template <typename Proc>
  Proc entry(const char* name) const {
    return loaded() ? reinterpret_cast<Proc>(GetProcAddress(handle_, name)) : nullptr;
  }

  // The path of the file it was loaded from; empty when nothing is loaded.
  std::string file() const;

  // Releases the module now.
  void reset() {
    if (loaded()) FreeLibrary(handle_);
    handle_ = 0;
  }
  // Gives the handle up without releasing it: the module stays loaded until
  // the process ends.
  HINSTANCE release() { return std::exchange(handle_, 0); }

 private:
  HINSTANCE handle_ = 0;
};

}  // namespace platform
