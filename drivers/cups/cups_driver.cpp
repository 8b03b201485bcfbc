// CUPS.DRV: any CUPS queue. The device name is the queue's name; the port is
// not used ("CUPS:").
//
// The orientation is the queue's default for this user: "orientation-
// requested" in the user's lpoptions, else the printer's "orientation-
// requested-default", else portrait. 3 and 6 (reverse portrait) read as
// portrait, 4 and 5 (reverse landscape) as landscape. Storing it (DM_UPDATE)
// edits the queue's line in the user's lpoptions (cups_lpoptions.h), so it
// changes the default for every CUPS application of this user; switching
// back restores that line exactly as it was. The lock file of a queue's
// orientation lies beside that lpoptions file, one per queue
// (DEVICELOCKFILE), so every job that switches the queue for this user takes
// the same lock, whichever program folder it comes from. The paper and the printable
// area are the queue's default media. A queue that does not exist, or a
// server that does not answer within eight seconds, fails the size query.
// The profile argument of EXTDEVICEMODE is not used: the settings are CUPS's
// own. Only the orientation of an input record is taken over.
//
// A finished document is submitted as one "application/pdf" job titled with
// the document's name, with the options `lp -d <queue>` would send for this
// user: the queue's options in the user's lpoptions (and the system's), the
// switched orientation among them, so that a queue whose own default is the
// other orientation does not turn the pages, and the user's other options
// (sides, media, print-quality ...) reach the job. A queue whose device is the quodex backend is
// refused (482, with a system-log line naming it): a document printed there
// would come back as a new job, for ever.
#include <cups/cups.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "drivers/common/driver_common.h"
#include "drivers/cups/cups_lpoptions.h"
#include "platform/cups_server.h"
#include "platform/errors.h"
#include "platform/system_log.h"

namespace {

constexpr std::uint16_t DRIVER_VERSION = 0x0100;
constexpr std::int32_t RESULT_OK = 1;       // IDOK
constexpr std::int32_t RESULT_FAILED = -1;  // the queue cannot be had, or the setting not stored
constexpr const char* ORIENTATION_OPTION = "orientation-requested";
constexpr const char* QUODEX_SCHEME = "quodex:";

// How long the driver waits for the server: to connect, and for all the
// answers of one call (a size query, a copy, an update), the bounds every
// question to the server gets (platform/cups_server.h); and, handing over a
// document, for each answer while data flows.
using platform::cups::CONNECT_MS;
using platform::cups::QUERY_POLL;
using platform::cups::QUERY_TIME;
constexpr double DOCUMENT_WAIT = 60.0;

// The driver's own bytes behind the public device mode: the default media
// with its margins, in hundredths of a millimetre, as CUPS gives them.
#pragma pack(push, 1)
struct CupsExtra {
  char magic[4];  // "QCUP"
  char media[64];
  std::int32_t width, length, left, bottom, right, top;
};
#pragma pack(pop)
constexpr char MAGIC[4] = {'Q', 'C', 'U', 'P'};
constexpr std::int32_t FULL_SIZE = DEVMODE_PUBLIC_SIZE + sizeof(CupsExtra);

struct DestDeleter {
  void operator()(cups_dest_t* dest) const { cupsFreeDests(1, dest); }
};
using DestPtr = std::unique_ptr<cups_dest_t, DestDeleter>;

struct InfoDeleter {
  void operator()(cups_dinfo_t* info) const { cupsFreeDestInfo(info); }
};
using InfoPtr = std::unique_ptr<cups_dinfo_t, InfoDeleter>;

struct IppDeleter {
  void operator()(ipp_t* ipp) const { ippDelete(ipp); }
};
using IppPtr = std::unique_ptr<ipp_t, IppDeleter>;

// A connection of the driver's own to the CUPS server that libcups names
// (CUPS_SERVER, client.conf), bounded in time: a server that takes the
// connection but never answers fails the request instead of holding the
// job for minutes.
class Connection {
 public:
  enum Use { QUERY, DOCUMENT };

  explicit Connection(Use use = QUERY)
      : deadline_(std::chrono::steady_clock::now() + QUERY_TIME),
        http_(httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, CONNECT_MS,
                           nullptr)) {
    if (!http_) return;
    if (use == QUERY)
      httpSetTimeout(http_, QUERY_POLL, InTime, this);
    else
      httpSetTimeout(http_, DOCUMENT_WAIT, GiveUp, nullptr);
  }
  ~Connection() {
    if (http_) httpClose(http_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  http_t* get() const { return http_; }
  explicit operator bool() const { return http_ != nullptr; }

 private:
  // libcups asks whether to go on waiting (1) or give up (0).
  static int InTime(http_t*, void* self) {
    return std::chrono::steady_clock::now() < static_cast<Connection*>(self)->deadline_ ? 1 : 0;
  }
  static int GiveUp(http_t*, void*) { return 0; }

  std::chrono::steady_clock::time_point deadline_;
  http_t* http_;
};

// What the server says of a queue: its device URI ("" for a class) when it
// exists; else whether the server said there is none or did not answer.
struct QueueProbe {
  enum Answer { FOUND, NOT_FOUND, NO_ANSWER } answer = NO_ANSWER;
  std::string deviceUri;
  explicit operator bool() const { return answer == FOUND; }
  // The size query's answer when the queue cannot be had.
  std::int32_t Failure() const { return answer == NOT_FOUND ? DM_ERR_NO_PRINTER : DM_ERR_NO_SERVER; }
};

// Asks the server about the queue (a printer or a class; an instance
// "queue/name" is the queue's) in one request on the bounded connection.
// libcups's own look-up is not used for this: when its request times out it
// goes on asking on a connection of its own, without a bound.
QueueProbe ProbeQueue(const Connection& http, const char* device) {
  if (!http) return {};
  if (device == nullptr || *device == '\0') return {QueueProbe::NOT_FOUND, {}};
  std::string name = device;
  if (const auto slash = name.find('/'); slash != std::string::npos) name.resize(slash);
  for (const char* kind : {"printers", "classes"}) {
    IppPtr request(ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES));
    char uri[1024];
    if (httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", ippPort(),
                         "/%s/%s", kind, name.c_str()) != HTTP_URI_STATUS_OK)
      return {QueueProbe::NOT_FOUND, {}};
    ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
    static const char* const WANTED[] = {"device-uri", "printer-name"};
    ippAddStrings(request.get(), IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 2, nullptr,
                  WANTED);
    IppPtr response(cupsDoRequest(http.get(), request.release(), "/"));
    if (!response) return {};  // no answer
    const ipp_status_t status = ippGetStatusCode(response.get());
    if (status == IPP_STATUS_ERROR_NOT_FOUND) continue;
    if (status > IPP_STATUS_OK_EVENTS_COMPLETE) return {};
    ipp_attribute_t* attr = ippFindAttribute(response.get(), "device-uri", IPP_TAG_URI);
    const char* deviceUri = attr ? ippGetString(attr, 0, nullptr) : nullptr;
    return {QueueProbe::FOUND, deviceUri ? deviceUri : ""};
  }
  return {QueueProbe::NOT_FOUND, {}};
}

// The queue, with this user's lpoptions merged in; null when it does not
// exist or the server does not answer.
DestPtr Queue(const Connection& http, const char* device) {
  if (!ProbeQueue(http, device)) return nullptr;
  return DestPtr(cupsGetNamedDest(http.get(), device, nullptr));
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

// The size and margins (1/100 mm) of one of CUPS's media, of a Media or of
// the device mode's private part into another of them.
template <typename From, typename To>
void CopySize(const From& from, To& to) {
  to.width = from.width;
  to.length = from.length;
  to.left = from.left;
  to.bottom = from.bottom;
  to.right = from.right;
  to.top = from.top;
}

Media FromSize(const cups_size_t& size) {
  Media m;
  m.name = size.media;
  CopySize(size, m);
  return m;
}

// The queue's default media: the user's "media" option, else the printer's
// "media-default", else what CUPS offers as the default; the system paper
// (or A4) when the queue says nothing usable.
Media DefaultMedia(const Connection& http, cups_dest_t* dest, cups_dinfo_t* info) {
  if (dest && info) {
    std::string media;
    if (const char* option = cupsGetOption("media", dest->num_options, dest->options)) media = option;
    if (media.empty())
      if (ipp_attribute_t* attr = cupsFindDestDefault(http.get(), dest, info, "media"))
        if (const char* keyword = ippGetString(attr, 0, nullptr)) media = keyword;
    cups_size_t size{};
    if (!media.empty()) {
      if (cupsGetDestMediaByName(http.get(), dest, info, media.c_str(), CUPS_MEDIA_FLAGS_DEFAULT, &size))
        return FromSize(size);
      if (pwg_media_t* pwg = pwgMediaForPWG(media.c_str()); pwg && pwg->width > 0 && pwg->length > 0) {
        Media m;
        m.name = media;
        m.width = pwg->width;
        m.length = pwg->length;
        return m;
      }
    }
    if (cupsGetDestMediaDefault(http.get(), dest, info, CUPS_MEDIA_FLAGS_DEFAULT, &size) && size.width > 0 &&
        size.length > 0)
      return FromSize(size);
  }
  return FromPaper(drv::SystemPaper());
}

// An IPP orientation as the device mode's: the reverse orientations count
// as what they are turned from.
std::int16_t FromIpp(int value) {
  if (value == IPP_ORIENT_PORTRAIT || value == IPP_ORIENT_REVERSE_PORTRAIT) return DMORIENT_PORTRAIT;
  if (value == IPP_ORIENT_LANDSCAPE || value == IPP_ORIENT_REVERSE_LANDSCAPE) return DMORIENT_LANDSCAPE;
  return 0;
}

// The user's orientation for the queue, else the printer's default, else
// portrait.
std::int16_t DefaultOrientation(const Connection& http, cups_dest_t* dest, cups_dinfo_t* info) {
  if (const char* option = cupsGetOption(ORIENTATION_OPTION, dest->num_options, dest->options))
    if (std::int16_t o = FromIpp(std::atoi(option))) return o;
  if (info)
    if (ipp_attribute_t* attr = cupsFindDestDefault(http.get(), dest, info, ORIENTATION_OPTION))
      if (ippGetValueTag(attr) == IPP_TAG_ENUM || ippGetValueTag(attr) == IPP_TAG_INTEGER)
        if (std::int16_t o = FromIpp(ippGetInteger(attr, 0))) return o;
  return DMORIENT_PORTRAIT;
}

void WriteDevmode(const char* device, std::int16_t orientation, const Media& media, DEVMODE* output) {
  const drv::Paper paper{media.name, media.width * 72.0 / 2540.0, media.length * 72.0 / 2540.0};
  DEVMODE dm;
  drv::FillPublicDevmode(dm, device, DRIVER_VERSION, sizeof(CupsExtra), orientation, paper);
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
  std::memcpy(extra.magic, MAGIC, sizeof MAGIC);
  std::strncpy(extra.media, media.name.c_str(), sizeof extra.media - 1);
  CopySize(media, extra);
  auto* bytes = reinterpret_cast<unsigned char*>(output);
  std::memcpy(bytes, &dm, sizeof dm);
  std::memcpy(bytes + sizeof dm, &extra, sizeof extra);
}

std::optional<Media> MediaOf(const DEVMODE* dm) {
  if (dm == nullptr || dm->dmDriverExtra < sizeof(CupsExtra)) return std::nullopt;
  CupsExtra extra;
  std::memcpy(&extra, reinterpret_cast<const unsigned char*>(dm) + DEVMODE_PUBLIC_SIZE, sizeof extra);
  if (std::memcmp(extra.magic, MAGIC, sizeof MAGIC) != 0) return std::nullopt;
  if (extra.width <= 0 || extra.length <= 0 || extra.width > 1000000 || extra.length > 1000000)
    return std::nullopt;
  if (extra.left < 0 || extra.right < 0 || extra.top < 0 || extra.bottom < 0 ||
      extra.left + extra.right >= extra.width || extra.top + extra.bottom >= extra.length)
    return std::nullopt;
  Media m;
  extra.media[sizeof extra.media - 1] = '\0';
  m.name = extra.media;
  CopySize(extra, m);
  return m;
}

// A queue whose device is the quodex backend would hand every document back
// to this program as a new job. Such a queue is refused, with a line in the
// system log that names it. True also when the queue cannot be asked.
bool RefusedQueue(const Connection& http, const char* device) {
  const QueueProbe probe = ProbeQueue(http, device);
  if (!probe) return true;
  const std::string* uri = &probe.deviceUri;
  if (strncasecmp(uri->c_str(), QUODEX_SCHEME, std::strlen(QUODEX_SCHEME)) != 0) return false;
  platform::SystemLog(LOG_ERR, std::string("CUPS.DRV refuses queue \"") + device +
                                   "\": its device is the quodex backend (" + *uri +
                                   "), which would print the document into it again; name the office printer "
                                   "in WIN.INI [windows] device");
  return true;
}

std::string TempFolder() {
  const char* tmp = std::getenv("TMPDIR");
  std::string dir = tmp && *tmp ? tmp : "/tmp";
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

// Sends the spool file's content as the one document of job `job`. True
// when CUPS took it.
bool SendDocument(const Connection& http, const char* queue, int job, const char* docName, int fd) {
  bool ok = cupsStartDocument(http.get(), queue, job, docName, CUPS_FORMAT_PDF, 1) == HTTP_STATUS_CONTINUE;
  char buffer[65536];
  off_t offset = 0;
  while (ok) {
    const ssize_t n = pread(fd, buffer, sizeof buffer, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    offset += n;
    ok = cupsWriteRequestData(http.get(), buffer, static_cast<size_t>(n)) == HTTP_STATUS_CONTINUE;
  }
  // The request is finished whatever happened, so the connection stays usable.
  const ipp_status_t status = cupsFinishDocument(http.get(), queue);
  return ok && status <= IPP_STATUS_OK_EVENTS_COMPLETE;
}

// The options of a job on a destination, as lp gathers them: each option the
// destination carries (cupsGetNamedDest merges the user's lpoptions over
// the system's), freed when it goes.
struct JobOptions {
  explicit JobOptions(const cups_dest_t& dest) {
    for (int i = 0; i < dest.num_options; ++i)
      count = cupsAddOption(dest.options[i].name, dest.options[i].value, count, &options);
  }
  ~JobOptions() { cupsFreeOptions(count, options); }
  JobOptions(const JobOptions&) = delete;
  JobOptions& operator=(const JobOptions&) = delete;

  int count = 0;
  cups_option_t* options = nullptr;
};

// libcups stays loaded once this driver has brought it in, while the driver
// itself unloads on its last FreeLibrary: the job loads the driver for every
// request, and mapping libcups with its dependencies again each time costs
// several milliseconds; libcups also keeps process-wide state (its
// per-thread globals and their destructor) that must not go away under the
// process.
__attribute__((constructor)) void KeepLibcups() {
  if (void* cups = dlopen("libcups.so.2", RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE)) dlclose(cups);
}

}  // namespace

QDX_DRIVER_EXPORT std::int32_t EXTDEVICEMODE(std::uint16_t, std::uint16_t, DEVMODE* output,
                                             const char* device, const char* port, const DEVMODE* input,
                                             const char*, std::uint16_t mode) {
  (void)port;
  try {
    const Connection http;
    if (mode == 0) {
      const QueueProbe probe = ProbeQueue(http, device);
      return probe ? FULL_SIZE : probe.Failure();
    }
    DestPtr dest = Queue(http, device);
    if (!dest) return RESULT_FAILED;

    InfoPtr info(cupsCopyDestInfo(http.get(), dest.get()));
    const std::int16_t current = DefaultOrientation(http, dest.get(), info.get());
    std::int16_t orientation = current;
    bool orientationGiven = false;
    // Only the orientation is taken over; other fields (the paper is the
    // queue's media) and orientations other than 1 and 2 are left alone.
    if ((mode & DM_MODIFY) && input != nullptr && (input->dmFields & DM_ORIENTATION) &&
        (input->dmOrientation == DMORIENT_PORTRAIT || input->dmOrientation == DMORIENT_LANDSCAPE)) {
      orientation = input->dmOrientation;
      orientationGiven = true;
    }
    if ((mode & DM_UPDATE) && orientationGiven &&
        !cupsdrv::StoreQueueOrientation(cupsdrv::UsersLpoptions(), device, current, orientation))
      return RESULT_FAILED;
    if ((mode & DM_COPY) && output != nullptr)
      WriteDevmode(device, orientation, DefaultMedia(http, dest.get(), info.get()), output);
    return RESULT_OK;
  } catch (...) {
    return RESULT_FAILED;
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
      const Connection http;
      DestPtr dest = Queue(http, device);
      if (!dest) return ERR_PRINTER;
      InfoPtr info(cupsCopyDestInfo(http.get(), dest.get()));
      if (!media) media = DefaultMedia(http, dest.get(), info.get());
      if (devmode == nullptr) orientation = DefaultOrientation(http, dest.get(), info.get());
    }
    const double k = 72.0 / 2540.0;
    *geometry = drv::Geometry(media->width * k, media->length * k, orientation, media->left * k,
                              media->bottom * k, media->right * k, media->top * k);
    return 0;
  } catch (...) {
    return ERR_PRINTER;
  }
}

// The spool file has no name once it is made: the document lives only in
// the descriptor, so a job killed halfway leaves nothing in the temporary
// folder.
QDX_DRIVER_EXPORT std::int32_t DEVICESTARTDOC(const char* device, const char*, const DEVMODE*,
                                              const char* docName, char* spoolPath,
                                              std::uint32_t spoolPathSize, std::int32_t* spoolFile) {
  if (!drv::StartDocArguments(spoolPath, spoolPathSize, spoolFile)) return ERR_INVALID_CALL;
  try {
    // Refused before any page is made.
    if (RefusedQueue(Connection(), device)) return ERR_PRINTER;
    const std::string name =
        TempFolder() + "/quodex-" + drv::SafeFileName(drv::Text(docName), 100) + ".pdf.XXXXXX";
    const std::int32_t rc = drv::CreateSpoolFile(name, true, spoolPath, spoolPathSize, spoolFile);
    if (rc == 0) unlink(spoolPath);
    return rc;
  } catch (...) {
    if (*spoolFile >= 0) close(*spoolFile);
    *spoolFile = -1;
    return ERR_PRINTER;
  }
}

QDX_DRIVER_EXPORT std::int32_t DEVICEENDDOC(const char* device, const char*, const DEVMODE*,
                                            const char* docName, const char* spoolPath,
                                            std::int32_t spoolFile, std::int32_t complete, char* where,
                                            std::uint32_t whereSize) {
  if (where && whereSize > 0) where[0] = '\0';
  if (spoolPath == nullptr || *spoolPath == '\0' || spoolFile < 0) return ERR_BAD_FILE;
  // The spool file's name went when it was made; the caller closes the
  // descriptor, which frees the document.
  if (!complete) return 0;
  if (device == nullptr || *device == '\0') return ERR_PRINTER;
  try {
    const Connection http(Connection::DOCUMENT);
    if (RefusedQueue(http, device)) return ERR_PRINTER;
    const std::string title = drv::Text(docName).empty() ? std::string("document") : drv::Text(docName);
    // The options `lp -d <queue>` would send for this user: the queue's
    // own from the user's lpoptions (the switched orientation among them).
    DestPtr dest = Queue(http, device);
    if (!dest) return ERR_PRINTER;
    const JobOptions options(*dest);
    const int job = cupsCreateJob(http.get(), device, title.c_str(), options.count, options.options);
    if (job <= 0) return ERR_PRINTER;
    if (!SendDocument(http, device, job, title.c_str(), spoolFile)) {
      // Leave no half-made job behind.
      cupsCancelJob2(http.get(), device, job, 1);
      return ERR_PRINTER;
    }
    drv::CopyOut(std::string(device) + " job " + std::to_string(job), where, whereSize);
    return 0;
  } catch (...) {
    return ERR_PRINTER;
  }
}

QDX_DRIVER_EXPORT std::int32_t DEVICELOCKFILE(const char* device, const char*, const char*, char* path,
                                              std::uint32_t pathSize) {
  if (path == nullptr || pathSize == 0) return ERR_INVALID_CALL;
  path[0] = '\0';
  if (device == nullptr || *device == '\0') return ERR_PRINTER;
  try {
    const std::string lpoptions = cupsdrv::UsersLpoptions();
    const std::string lock = cupsdrv::QueueLockFile(lpoptions, device);
    if (lock.empty()) {
      drv::CopyOut("the folder of " + lpoptions + " cannot be made", path, pathSize);
      return ERR_PATH_NOT_FOUND;
    }
    return drv::CopyOut(lock, path, pathSize) ? 0 : ERR_BAD_FILE;
  } catch (...) {
    return ERR_PRINTER;
  }
}
