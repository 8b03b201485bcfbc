// CUPS.DRV: any CUPS queue. The device name is the queue's name; the port is
// not used ("CUPS:").
//
// The orientation is the queue's default for this user: "orientation-
// requested" in the user's lpoptions (3 portrait, 4 landscape), else the
// printer's "orientation-requested-default", else portrait. Storing it
// (DM_UPDATE) writes it into the user's lpoptions, so it changes the default
// for every CUPS application of this user. The paper and the printable area
// are the queue's default media. A queue that does not exist, or a server
// that does not answer, fails the size query. The profile argument of
// EXTDEVICEMODE is not used: the settings are CUPS's own. Only the
// orientation of an input record is taken over.
//
// A finished document is submitted as one "application/pdf" job titled with
// the document's name, with no orientation option: the page shape carries
// the orientation already. A queue whose device is the quodex backend is
// refused (a printer error, with a system-log line naming the queue): it
// would hand the document back to Quodex, which prints into it again.
#include <cups/cups.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "drivers/common/driver_common.h"
#include "platform/errors.h"
#include "platform/system_log.h"

namespace {

constexpr std::uint16_t kDriverVersion = 0x0100;
constexpr std::int32_t kOk = 1;       // IDOK
constexpr std::int32_t kFailed = -1;  // the queue cannot be had, or the setting not stored
constexpr int kIppPortrait = 3;
constexpr int kIppLandscape = 4;
constexpr const char* kOrientationOption = "orientation-requested";

// The driver's own bytes behind the public device mode: the default media
// with its margins, in hundredths of a millimetre, as CUPS gives them.
#pragma pack(push, 1)
struct CupsExtra {
  char magic[4];  // "QCUP"
  char media[64];
  std::int32_t width, length, left, bottom, right, top;
};
#pragma pack(pop)
constexpr char kMagic[4] = {'Q', 'C', 'U', 'P'};
constexpr std::int32_t kFullSize = DEVMODE_PUBLIC_SIZE + sizeof(CupsExtra);

struct DestDeleter {
  void operator()(cups_dest_t* dest) const { cupsFreeDests(1, dest); }
};
using DestPtr = std::unique_ptr<cups_dest_t, DestDeleter>;

struct InfoDeleter {
  void operator()(cups_dinfo_t* info) const { cupsFreeDestInfo(info); }
};
using InfoPtr = std::unique_ptr<cups_dinfo_t, InfoDeleter>;

// All destinations with this user's options, freed when they go.
struct DestList {
  DestList() { count = cupsGetDests2(CUPS_HTTP_DEFAULT, &dests); }
  ~DestList() { cupsFreeDests(count, dests); }
  DestList(const DestList&) = delete;
  DestList& operator=(const DestList&) = delete;
  int count = 0;
  cups_dest_t* dests = nullptr;
};

// The queue, with this user's lpoptions merged in; null when it does not
// exist or the server does not answer.
DestPtr Queue(const char* device) {
  if (device == nullptr || *device == '\0') return nullptr;
  return DestPtr(cupsGetNamedDest(CUPS_HTTP_DEFAULT, device, nullptr));
}

struct Media {
  std::string name;
  std::int32_t width = 0, length = 0, left = 0, bottom = 0, right = 0, top = 0;  // 1/100 mm
};

Media FromPaper(const drv::Paper& paper) {
  Media m;
  m.name = paper.name;
  m.width = static_cast<std::int32_t>(paper.widthPt * 2540.0 / 72.0 + 0.5);
  m.length = static_cast<std::int32_t>(paper.heightPt * 2540.0 / 72.0 + 0.5);
  return m;
}

Media FromSize(const cups_size_t& size) {
  Media m;
  m.name = size.media;
  m.width = size.width;
  m.length = size.length;
  m.left = size.left;
  m.bottom = size.bottom;
  m.right = size.right;
  m.top = size.top;
  return m;
}

// The queue's default media: the user's "media" option, else the printer's
// "media-default", else what CUPS offers as the default; the system paper
// (or A4) when the queue says nothing usable.
Media DefaultMedia(cups_dest_t* dest, cups_dinfo_t* info) {
  if (dest && info) {
    std::string media;
    if (const char* option = cupsGetOption("media", dest->num_options, dest->options)) media = option;
    if (media.empty())
      if (ipp_attribute_t* attr = cupsFindDestDefault(CUPS_HTTP_DEFAULT, dest, info, "media"))
        if (const char* keyword = ippGetString(attr, 0, nullptr)) media = keyword;
    cups_size_t size{};
    if (!media.empty()) {
      if (cupsGetDestMediaByName(CUPS_HTTP_DEFAULT, dest, info, media.c_str(), CUPS_MEDIA_FLAGS_DEFAULT, &size))
        return FromSize(size);
      if (pwg_media_t* pwg = pwgMediaForPWG(media.c_str()); pwg && pwg->width > 0 && pwg->length > 0) {
        Media m;
        m.name = media;
        m.width = pwg->width;
        m.length = pwg->length;
        return m;
      }
    }
    if (cupsGetDestMediaDefault(CUPS_HTTP_DEFAULT, dest, info, CUPS_MEDIA_FLAGS_DEFAULT, &size) &&
        size.width > 0 && size.length > 0)
      return FromSize(size);
  }
  return FromPaper(drv::SystemPaper());
}

std::int16_t FromIpp(int value) {
  if (value == kIppPortrait) return DMORIENT_PORTRAIT;
  if (value == kIppLandscape) return DMORIENT_LANDSCAPE;
  return 0;
}

// The user's orientation for the queue, else the printer's default, else
// portrait.
std::int16_t DefaultOrientation(cups_dest_t* dest, cups_dinfo_t* info) {
  if (const char* option = cupsGetOption(kOrientationOption, dest->num_options, dest->options))
    if (std::int16_t o = FromIpp(std::atoi(option))) return o;
  if (info)
    if (ipp_attribute_t* attr = cupsFindDestDefault(CUPS_HTTP_DEFAULT, dest, info, kOrientationOption))
      if (ippGetValueTag(attr) == IPP_TAG_ENUM || ippGetValueTag(attr) == IPP_TAG_INTEGER)
        if (std::int16_t o = FromIpp(ippGetInteger(attr, 0))) return o;
  return DMORIENT_PORTRAIT;
}

void WriteDevmode(const char* device, std::int16_t orientation, const Media& media, DEVMODE* output) {
  const drv::Paper paper{media.name, media.width * 72.0 / 2540.0, media.length * 72.0 / 2540.0};
  DEVMODE dm;
  drv::FillPublicDevmode(dm, device, kDriverVersion, sizeof(CupsExtra), orientation, paper);
  // CUPS names papers its own way ("iso_a4_210x297mm"): the code comes from
  // the paper's PPD name ("A4"), else from the size (within 0.2 mm).
  if (dm.dmPaperSize == 0) {
    if (pwg_media_t* pwg = pwgMediaForPWG(media.name.c_str()); pwg && pwg->ppd)
      if (auto known = drv::PaperByName(pwg->ppd)) dm.dmPaperSize = drv::DmPaperCode(*known);
  }
  if (dm.dmPaperSize == 0) {
    for (int code : {DMPAPER_A4, DMPAPER_LETTER, DMPAPER_LEGAL, 8, 11, 7, 13}) {
      auto known = drv::PaperByDmCode(code);
      if (known && std::abs(drv::PointsToTenthMm(known->widthPt) - dm.dmPaperWidth) <= 2 &&
          std::abs(drv::PointsToTenthMm(known->heightPt) - dm.dmPaperLength) <= 2) {
        dm.dmPaperSize = static_cast<std::int16_t>(code);
        break;
      }
    }
  }
  CupsExtra extra{};
  std::memcpy(extra.magic, kMagic, sizeof kMagic);
  std::strncpy(extra.media, media.name.c_str(), sizeof extra.media - 1);
  extra.width = media.width;
  extra.length = media.length;
  extra.left = media.left;
  extra.bottom = media.bottom;
  extra.right = media.right;
  extra.top = media.top;
  auto* bytes = reinterpret_cast<unsigned char*>(output);
  std::memcpy(bytes, &dm, sizeof dm);
  std::memcpy(bytes + sizeof dm, &extra, sizeof extra);
}

// Stores the orientation as this user's default for the queue.
bool StoreOrientation(const char* device, std::int16_t orientation) {
  DestList list;
  cups_dest_t* dest = cupsGetDest(device, nullptr, list.count, list.dests);
  if (dest == nullptr) return false;
  const char* value = orientation == DMORIENT_LANDSCAPE ? "4" : "3";
  dest->num_options = cupsAddOption(kOrientationOption, value, dest->num_options, &dest->options);
  return cupsSetDests2(CUPS_HTTP_DEFAULT, list.count, list.dests) == 0;
}

std::optional<Media> MediaOf(const DEVMODE* dm) {
  if (dm == nullptr || dm->dmDriverExtra < sizeof(CupsExtra)) return std::nullopt;
  CupsExtra extra;
  std::memcpy(&extra, reinterpret_cast<const unsigned char*>(dm) + DEVMODE_PUBLIC_SIZE, sizeof extra);
  if (std::memcmp(extra.magic, kMagic, sizeof kMagic) != 0) return std::nullopt;
  if (extra.width <= 0 || extra.length <= 0 || extra.width > 1000000 || extra.length > 1000000)
    return std::nullopt;
  if (extra.left < 0 || extra.right < 0 || extra.top < 0 || extra.bottom < 0 ||
      extra.left + extra.right >= extra.width || extra.top + extra.bottom >= extra.length)
    return std::nullopt;
  Media m;
  extra.media[sizeof extra.media - 1] = '\0';
  m.name = extra.media;
  m.width = extra.width;
  m.length = extra.length;
  m.left = extra.left;
  m.bottom = extra.bottom;
  m.right = extra.right;
  m.top = extra.top;
  return m;
}

std::string TempFolder() {
  const char* tmp = std::getenv("TMPDIR");
  std::string dir = tmp && *tmp ? tmp : "/tmp";
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

// Sends the file as the one document of job `job`. True when CUPS took it.
bool SendDocument(const char* queue, int job, const char* docName, const char* path) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = cupsStartDocument(CUPS_HTTP_DEFAULT, queue, job, docName, CUPS_FORMAT_PDF, 1) == HTTP_STATUS_CONTINUE;
  char buffer[65536];
  while (ok) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    ok = cupsWriteRequestData(CUPS_HTTP_DEFAULT, buffer, static_cast<size_t>(n)) == HTTP_STATUS_CONTINUE;
  }
  close(fd);
  // The request is finished whatever happened, so the connection stays usable.
  const ipp_status_t status = cupsFinishDocument(CUPS_HTTP_DEFAULT, queue);
  return ok && status <= IPP_STATUS_OK_EVENTS_COMPLETE;
}

// Whether `queue`'s device is the quodex backend, as the scheduler tells it.
bool HandsJobsToQuodex(const char* queue) {
  std::string uri;
  if (cups_dest_t* dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT, queue, nullptr)) {
    if (const char* u = cupsGetOption("device-uri", dest->num_options, dest->options)) uri = u;
    cupsFreeDests(1, dest);
  }
  if (uri.empty()) {
    char printerUri[1024];
    httpAssembleURIf(HTTP_URI_CODING_ALL, printerUri, sizeof printerUri, "ipp", nullptr, "localhost", 0,
                     "/printers/%s", queue);
    ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, printerUri);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "device-uri");
    if (ipp_t* response = cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/")) {
      if (ipp_attribute_t* a = ippFindAttribute(response, "device-uri", IPP_TAG_URI))
        if (const char* u = ippGetString(a, 0, nullptr)) uri = u;
      ippDelete(response);
    }
  }
  return uri.rfind("quodex:", 0) == 0;
}

}  // namespace

QDX_DRIVER_EXPORT std::int32_t EXTDEVICEMODE(std::uint16_t, std::uint16_t, DEVMODE* output,
                                             const char* device, const char* port, const DEVMODE* input,
                                             const char*, std::uint16_t mode) {
  (void)port;
  try {
    DestPtr dest = Queue(device);
    if (!dest) return kFailed;
    if (mode == 0) return kFullSize;

    InfoPtr info(cupsCopyDestInfo(CUPS_HTTP_DEFAULT, dest.get()));
    std::int16_t orientation = DefaultOrientation(dest.get(), info.get());
    bool orientationGiven = false;
    // Only the orientation is taken over; other fields (the paper is the
    // queue's media) and orientations other than 1 and 2 are left alone.
    if ((mode & DM_MODIFY) && input != nullptr && (input->dmFields & DM_ORIENTATION) &&
        (input->dmOrientation == DMORIENT_PORTRAIT || input->dmOrientation == DMORIENT_LANDSCAPE)) {
      orientation = input->dmOrientation;
      orientationGiven = true;
    }
    if ((mode & DM_UPDATE) && orientationGiven && !StoreOrientation(device, orientation)) return kFailed;
    if ((mode & DM_COPY) && output != nullptr)
      WriteDevmode(device, orientation, DefaultMedia(dest.get(), info.get()), output);
    return kOk;
  } catch (...) {
    return kFailed;
  }
}

QDX_DRIVER_EXPORT std::int32_t DEVICEGEOMETRY(const char* device, const char*, const DEVMODE* devmode,
                                              QDX_PAGEGEOMETRY* geometry) {
  if (geometry == nullptr) return ERR_INVALID_CALL;
  try {
    std::optional<Media> media = MediaOf(devmode);
    std::int16_t orientation = DMORIENT_PORTRAIT;
    if (devmode && (devmode->dmFields & DM_ORIENTATION) && devmode->dmOrientation == DMORIENT_LANDSCAPE)
      orientation = DMORIENT_LANDSCAPE;
    if (!media || devmode == nullptr) {
      DestPtr dest = Queue(device);
      if (!dest) return ERR_PRINTER;
      InfoPtr info(cupsCopyDestInfo(CUPS_HTTP_DEFAULT, dest.get()));
      if (!media) media = DefaultMedia(dest.get(), info.get());
      if (devmode == nullptr) orientation = DefaultOrientation(dest.get(), info.get());
    }
    const double k = 72.0 / 2540.0;
    *geometry = drv::Geometry(media->width * k, media->length * k, orientation, media->left * k,
                              media->bottom * k, media->right * k, media->top * k);
    return 0;
  } catch (...) {
    return ERR_PRINTER;
  }
}

QDX_DRIVER_EXPORT std::int32_t DEVICESTARTDOC(const char*, const char*, const DEVMODE*, const char* docName,
                                              char* spoolPath, std::uint32_t spoolPathSize) {
  if (spoolPath == nullptr || spoolPathSize == 0) return ERR_INVALID_CALL;
  spoolPath[0] = '\0';
  try {
    const std::string name = TempFolder() + "/quodex-" + drv::SafeFileName(drv::Text(docName), 100) + ".pdf.XXXXXX";
    return drv::CreateSpoolFile(name, true, spoolPath, spoolPathSize);
  } catch (...) {
    return ERR_PRINTER;
  }
}

QDX_DRIVER_EXPORT std::int32_t DEVICEENDDOC(const char* device, const char*, const DEVMODE*, const char* docName,
                                            const char* spoolPath, std::int32_t complete, char* where,
                                            std::uint32_t whereSize) {
  if (where && whereSize > 0) where[0] = '\0';
  if (spoolPath == nullptr || *spoolPath == '\0') return ERR_BAD_FILE;
  if (!complete || device == nullptr || *device == '\0') {
    unlink(spoolPath);
    return complete ? ERR_PRINTER : 0;
  }
  std::int32_t result = ERR_PRINTER;
  try {
    if (HandsJobsToQuodex(device)) {
      platform::SystemLog(LOG_ERR, std::string("CUPS.DRV refuses queue \"") + device +
                                       "\": its device is the quodex backend, which would print the document "
                                       "into it again; name the office printer in WIN.INI [windows] device");
      unlink(spoolPath);
      return ERR_PRINTER;
    }
    const std::string title = drv::Text(docName).empty() ? std::string("document") : drv::Text(docName);
    const int job = cupsCreateJob(CUPS_HTTP_DEFAULT, device, title.c_str(), 0, nullptr);
    if (job > 0) {
      if (SendDocument(device, job, title.c_str(), spoolPath)) {
        drv::CopyOut(std::string(device) + " job " + std::to_string(job), where, whereSize);
        result = 0;
      } else {
        // Leave no half-made job behind.
        cupsCancelJob2(CUPS_HTTP_DEFAULT, device, job, 1);
      }
    }
  } catch (...) {
    result = ERR_PRINTER;
  }
  unlink(spoolPath);
  return result;
}
