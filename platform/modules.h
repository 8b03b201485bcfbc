// Module functions with the Windows result contract, over dlopen/dlsym.
//
// A module handle is a small number from a table: a value below 32 is a
// failure code (2 file not found, 11 not a loadable module), as LoadLibrary
// answers on Windows. Loading the same module twice gives the same handle and
// needs two FreeLibrary calls.
#pragma once

#include <cstdint>

using HINSTANCE = std::uint16_t;
using FARPROC = void (*)();

constexpr std::uint16_t SEM_FAILCRITICALERRORS = 0x0001;
constexpr std::uint16_t SEM_NOOPENFILEERRORBOX = 0x8000;

// Looks `name` up as given, then in its Linux form (NAME.DLL becomes
// libname.so): first in the program directory, then along the system's
// library path. Never in the current directory. Never shows a box.
HINSTANCE LoadLibrary(const char* name);
FARPROC GetProcAddress(HINSTANCE module, const char* name);
void FreeLibrary(HINSTANCE module);

// Keeps the mode and returns the previous one; loading never shows a box anyway.
std::uint16_t SetErrorMode(std::uint16_t mode);

// On this platform a procedure instance is the procedure itself.
FARPROC MakeProcInstance(FARPROC proc, HINSTANCE instance);
void FreeProcInstance(FARPROC proc);
