// The library frame: load-time initialisation, WEP, the run-time stub and the
// version note.
#include <dlfcn.h>
#include <link.h>

#include <cstdint>

#include "braxutl/braxutl.h"
#include "braxutl/library.h"

HINSTANCE LibraryInstance = 0;

namespace {

// Version information, kept as an ELF note ("readelf -n libbraxutl.so"
// shows it; "strings" finds the texts too).
constexpr char VERSION_TEXT[] =
    "FileDescription=Braxutl: Utility Functions\0"
    "FileVersion=2.20\0"
    "ProductVersion=2.20\0"
    "InternalName=BRAXUTL\0"
    "OriginalFilename=libbraxutl.so.2.20";

struct VersionNote {
  std::uint32_t nameSize = sizeof name;
  std::uint32_t descSize = sizeof desc;
  std::uint32_t type = 1;
  char name[8] = "Braxutl";
  char desc[(sizeof VERSION_TEXT + 3) / 4 * 4] = {};
};

constexpr VersionNote MakeVersionNote() {
  VersionNote note;
  for (std::size_t i = 0; i < sizeof VERSION_TEXT; ++i) note.desc[i] = VERSION_TEXT[i];
  return note;
}

[[gnu::used,
  gnu::section(".note.braxutl.version")]] alignas(4) constexpr VersionNote VERSION_NOTE = MakeVersionNote();

struct PlaceSearch {
  std::uintptr_t base = 0;
  int index = 0;
  int found = -1;
};

int VisitLoadedObject(dl_phdr_info* info, std::size_t, void* data) {
  auto* search = static_cast<PlaceSearch*>(data);
  if (info->dlpi_addr == search->base) {
    search->found = search->index;
    return 1;
  }
  ++search->index;
  return 0;
}

// The library's own initialisation. The dynamic loader runs it once, when the
// first client of the process loads the library; later clients share the
// loaded library and its instance handle. A library has one instance per
// process here, so its instance handle is its place in the process's list of
// loaded objects, which is the same for every client. It never refuses the load.
[[gnu::constructor]] void InitLibrary() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&VisitLoadedObject), &info) == 0) return;
  PlaceSearch search;
  search.base = reinterpret_cast<std::uintptr_t>(info.dli_fbase);
  dl_iterate_phdr(VisitLoadedObject, &search);
  if (search.found >= 0) LibraryInstance = static_cast<HINSTANCE>(search.found);
}

}  // namespace

extern "C" {

int16_t WEP(int16_t) { return 1; }

int16_t ___EXPORTEDSTUB(void) { return 0; }

}  // extern "C"
