#include "platform/modules.h"

#include <dirent.h>
#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/progdir.h"
#include "platform/text.h"

namespace {

constexpr HINSTANCE FIRST_HANDLE = 32;
constexpr HINSTANCE ERROR_FILE_NOT_FOUND = 2;
constexpr HINSTANCE ERROR_BAD_FORMAT = 11;

struct LoadedModule {
  void* dl = nullptr;
  int count = 0;
  std::string path;  // the file it was loaded from
};

// The table of loaded modules. A library's clients call from several
// threads at once: every look at the table holds its lock.
struct ModuleTable {
  std::mutex mutex;
  std::vector<LoadedModule> modules;
};

ModuleTable& Table() {
  static ModuleTable table;
  return table;
}

std::atomic<std::uint16_t>& ErrorMode() {
  static std::atomic<std::uint16_t> mode{0};
  return mode;
}

bool EndsWithNoCase(const std::string& s, const std::string& tail) {
  if (s.size() < tail.size()) return false;
  for (size_t i = 0; i < tail.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(s[s.size() - tail.size() + i])) !=
        std::toupper(static_cast<unsigned char>(tail[i])))
      return false;
  }
  return true;
}

// NAME.DLL -> libname.so; other names have no Linux form.
std::string LinuxForm(const std::string& name) {
  if (name.find('/') != std::string::npos || !EndsWithNoCase(name, ".DLL")) return {};
  std::string base = name.substr(0, name.size() - 4);
  for (char& c : base) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return "lib" + base + ".so";
}

bool IsFile(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The path of `name` in the folder `dir`: the file of exactly that name, else
// the one whose name differs only in letter case (the first in name order
// when several do), as names are found on the system the program comes
// from. Empty when there is none.
std::string FindInFolder(const std::string& dir, const std::string& name) {
  if (IsFile(dir + "/" + name)) return dir + "/" + name;
  if (name.find('/') != std::string::npos) return {};
  std::unique_ptr<DIR, int (*)(DIR*)> d(opendir(dir.c_str()), closedir);
  if (!d) return {};
  std::string best;
  while (dirent* e = readdir(d.get())) {
    if (!platform::EqualNoCase(name, e->d_name)) continue;
    if ((best.empty() || best > e->d_name) && IsFile(dir + "/" + e->d_name)) best = e->d_name;
  }
  return best.empty() ? std::string() : dir + "/" + best;
}

// The slot of the module loaded from `path`, or the table's size when
// none is; the caller holds the table's lock.
size_t SlotLoadedFromLocked(const std::string& path) {
  const auto& modules = Table().modules;
  size_t i = 0;
  while (i < modules.size() && (modules[i].dl == nullptr || modules[i].path != path)) ++i;
  return i;
}

// A module loaded before from `path`, one reference more: as on the system
// the program comes from, a module that is loaded is not looked for on disk
// again (the dynamic linker, too, takes a loaded object by its name). 0 when
// none is.
HINSTANCE Again(const std::string& path) {
  ModuleTable& table = Table();
  std::lock_guard lock(table.mutex);
  const size_t i = SlotLoadedFromLocked(path);
  if (i == table.modules.size()) return 0;
  ++table.modules[i].count;
  return static_cast<HINSTANCE>(FIRST_HANDLE + i);
}

// Whether a module loaded from `path` is loaded still.
bool LoadedFrom(const std::string& path) {
  ModuleTable& table = Table();
  std::lock_guard lock(table.mutex);
  return SlotLoadedFromLocked(path) < table.modules.size();
}

HINSTANCE Register(void* dl, const std::string& path) {
  ModuleTable& table = Table();
  std::unique_lock lock(table.mutex);
  auto& modules = table.modules;
  for (size_t i = 0; i < modules.size(); ++i) {
    if (modules[i].dl == dl) {
      ++modules[i].count;
      lock.unlock();
      dlclose(dl);  // the table keeps one dlopen reference per module
      return static_cast<HINSTANCE>(FIRST_HANDLE + i);
    }
  }
  for (size_t i = 0; i < modules.size(); ++i) {
    if (modules[i].dl == nullptr) {
      modules[i] = {dl, 1, path};
      return static_cast<HINSTANCE>(FIRST_HANDLE + i);
    }
  }
  if (modules.size() >= 0xFFFF - FIRST_HANDLE) {
    lock.unlock();
    dlclose(dl);
    return 8;  // out of memory, as Windows answers
  }
  modules.push_back({dl, 1, path});
  return static_cast<HINSTANCE>(FIRST_HANDLE + modules.size() - 1);
}

// The dlopen handle of `module`, or null; the caller holds the table's lock.
LoadedModule* FindLocked(HINSTANCE module) {
  auto& modules = Table().modules;
  if (module < FIRST_HANDLE || module - FIRST_HANDLE >= static_cast<int>(modules.size())) return nullptr;
  LoadedModule& m = modules[module - FIRST_HANDLE];
  return m.dl ? &m : nullptr;
}

}  // namespace

namespace {

std::string& LoadError() {
  thread_local std::string error;
  return error;
}

}  // namespace

std::string platform::LastLoadError() { return LoadError(); }

namespace {

// dlopen with the reason of a failure kept for a path (a bare name that is
// not on the library path is no failure to tell).
void* Open(const std::string& path) {
  void* dl = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (dl == nullptr && path.find('/') != std::string::npos) {
    const char* why = dlerror();
    LoadError() = why ? why : "";
  }
  return dl;
}

// The first of `names` that loads from the program directory (a relative
// path is taken relative to it), and its `path`; `found` tells whether any
// was there.
void* OpenInProgramDirectory(const std::vector<std::string>& names, bool& found, std::string& path) {
  const std::string dir = platform::ProgramDirectory();
  if (dir.empty()) return nullptr;
  for (const auto& n : names) {
    path = FindInFolder(dir, n);
    if (path.empty()) continue;
    found = true;
    if (void* dl = Open(path)) return dl;
  }
  return nullptr;
}

// The first of `names` that loads from the system's library path (dlopen
// searches only that for a name without a slash), and that name.
void* OpenOnLibraryPath(const std::vector<std::string>& names, std::string& name) {
  for (const auto& n : names) {
    if (n.find('/') != std::string::npos) continue;
    name = n;
    if (void* dl = Open(n)) return dl;
  }
  return nullptr;
}

}  // namespace

HINSTANCE LoadLibrary(const char* name) {
  LoadError().clear();
  if (name == nullptr || *name == '\0') return ERROR_FILE_NOT_FOUND;
  const std::string given = name;
  if (given.front() == '/') {
    if (HINSTANCE again = Again(given)) return again;
    if (!IsFile(given)) return ERROR_FILE_NOT_FOUND;
    void* dl = Open(given);
    return dl ? Register(dl, given) : ERROR_BAD_FORMAT;
  }
  std::vector<std::string> names{given};
  if (std::string linuxName = LinuxForm(given); !linuxName.empty()) names.push_back(linuxName);
  if (const std::string dir = platform::ProgramDirectory(); !dir.empty())
    for (const auto& n : names)
      if (HINSTANCE again = Again(dir + "/" + n)) return again;
  bool found = false;
  std::string path;
  if (void* dl = OpenInProgramDirectory(names, found, path)) return Register(dl, path);
  if (void* dl = OpenOnLibraryPath(names, path)) return Register(dl, path);
  return found ? ERROR_BAD_FORMAT : ERROR_FILE_NOT_FOUND;
}

FARPROC GetProcAddress(HINSTANCE module, const char* name) {
  void* dl = nullptr;
  {
    std::lock_guard lock(Table().mutex);
    if (LoadedModule* m = FindLocked(module)) dl = m->dl;
  }
  // The caller's own reference keeps the module loaded meanwhile.
  if (dl == nullptr || name == nullptr) return nullptr;
  void* sym = dlsym(dl, name);
  if (sym == nullptr) return nullptr;
  // dlsym also answers with the symbols of the libraries the module depends
  // on; an export of the module itself lies in the module.
  link_map* own = nullptr;
  link_map* holder = nullptr;
  Dl_info info{};
  if (dlinfo(dl, RTLD_DI_LINKMAP, &own) != 0 ||
      dladdr1(sym, &info, reinterpret_cast<void**>(&holder), RTLD_DL_LINKMAP) == 0 || holder != own)
    return nullptr;
  return reinterpret_cast<FARPROC>(sym);
}

void FreeLibrary(HINSTANCE module) {
  void* last = nullptr;
  {
    std::lock_guard lock(Table().mutex);
    LoadedModule* m = FindLocked(module);
    if (m == nullptr) return;
    if (--m->count == 0) last = std::exchange(m->dl, nullptr);
  }
  if (last != nullptr) dlclose(last);
}

int GetModuleFileName(HINSTANCE module, char* fileName, int size) {
  std::lock_guard lock(Table().mutex);
  LoadedModule* m = FindLocked(module);
  link_map* map = nullptr;
  if (m == nullptr || fileName == nullptr || size <= 0 || dlinfo(m->dl, RTLD_DI_LINKMAP, &map) != 0 ||
      map == nullptr || map->l_name == nullptr)
    return 0;
  const std::size_t length = std::min(std::strlen(map->l_name), static_cast<std::size_t>(size - 1));
  std::memcpy(fileName, map->l_name, length);
  fileName[length] = '\0';
  return static_cast<int>(length);
}

std::string platform::Module::file() const {
  char name[4096];
  const int length = GetModuleFileName(handle_, name, sizeof name);
  return std::string(name, static_cast<std::size_t>(length));
}

std::uint16_t SetErrorMode(std::uint16_t mode) { return ErrorMode().exchange(mode); }

FARPROC MakeProcInstance(FARPROC proc, HINSTANCE) { return proc; }

std::string platform::ProgramFolderFile(const std::string& name) {
  const std::string dir = platform::ProgramDirectory();
  if (dir.empty() || name.empty() || name.find('/') != std::string::npos) return {};
  // A module loaded from there is there.
  if (LoadedFrom(dir + "/" + name)) return dir + "/" + name;
  return FindInFolder(dir, name);
}
