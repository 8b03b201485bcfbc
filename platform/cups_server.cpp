/*
 * Asks the CUPS server about its queues, a queue's saved options and the default destination,
 * through a libcups loaded while the program runs. Each question builds its own Client, which
 * loads the library, binds its entries and connects, and which closes the connection when the
 * question ends. Requests go through Client::Ask, and the reach it leaves behind tells "no
 * library", "not running", "no answer" and "failed" apart. Answers are copied into plain strings
 * and Queue records, so nothing returned points into libcups.
 */
#include "platform/cups_server.h"

#include <cups/cups.h>
#include <strings.h>

#include "platform/modules.h"

namespace platform::cups {
namespace {

constexpr const char* CUPS_LIBRARY = "libcups.so.2";

// The libcups entries these questions use, bound by name.
struct Api {
  // decltype takes only the type from the CUPS header, so these fields make no link-time reference
  // to libcups.
  decltype(&::cupsServer) server = nullptr;
  decltype(&::ippPort) port = nullptr;
  decltype(&::cupsEncryption) encryption = nullptr;
  decltype(&::httpConnect2) connect = nullptr;
  decltype(&::httpSetTimeout) setTimeout = nullptr;
  decltype(&::httpClose) close = nullptr;
  decltype(&::ippNewRequest) newRequest = nullptr;
  decltype(&::ippAddStrings) addStrings = nullptr;
  decltype(&::cupsDoRequest) doRequest = nullptr;
  decltype(&::ippGetStatusCode) statusCode = nullptr;
  decltype(&::ippFirstAttribute) firstAttribute = nullptr;
  decltype(&::ippNextAttribute) nextAttribute = nullptr;
  decltype(&::ippGetName) name = nullptr;
  decltype(&::ippGetGroupTag) groupTag = nullptr;
  decltype(&::ippGetValueTag) valueTag = nullptr;
  decltype(&::ippGetString) getString = nullptr;
  decltype(&::ippGetInteger) getInteger = nullptr;
  decltype(&::ippGetBoolean) getBoolean = nullptr;
  decltype(&::ippDelete) deleteIpp = nullptr;
  decltype(&::cupsLastErrorString) lastError = nullptr;
  decltype(&::cupsGetNamedDest) getNamedDest = nullptr;
  decltype(&::cupsFreeDests) freeDests = nullptr;

  explicit Api(const Module& m)
      : server(m.entry<decltype(server)>("cupsServer")),
        port(m.entry<decltype(port)>("ippPort")),
        encryption(m.entry<decltype(encryption)>("cupsEncryption")),
        connect(m.entry<decltype(connect)>("httpConnect2")),
        setTimeout(m.entry<decltype(setTimeout)>("httpSetTimeout")),
        close(m.entry<decltype(close)>("httpClose")),
        newRequest(m.entry<decltype(newRequest)>("ippNewRequest")),
        addStrings(m.entry<decltype(addStrings)>("ippAddStrings")),
        doRequest(m.entry<decltype(doRequest)>("cupsDoRequest")),
        statusCode(m.entry<decltype(statusCode)>("ippGetStatusCode")),
        firstAttribute(m.entry<decltype(firstAttribute)>("ippFirstAttribute")),
        nextAttribute(m.entry<decltype(nextAttribute)>("ippNextAttribute")),
        name(m.entry<decltype(name)>("ippGetName")),
        groupTag(m.entry<decltype(groupTag)>("ippGetGroupTag")),
        valueTag(m.entry<decltype(valueTag)>("ippGetValueTag")),
        getString(m.entry<decltype(getString)>("ippGetString")),
        getInteger(m.entry<decltype(getInteger)>("ippGetInteger")),
        getBoolean(m.entry<decltype(getBoolean)>("ippGetBoolean")),
        deleteIpp(m.entry<decltype(deleteIpp)>("ippDelete")),
        lastError(m.entry<decltype(lastError)>("cupsLastErrorString")),
        getNamedDest(m.entry<decltype(getNamedDest)>("cupsGetNamedDest")),
        freeDests(m.entry<decltype(freeDests)>("cupsFreeDests")) {}

  // One missing entry makes the whole library count as absent, so no caller tests a single
  // pointer. A new entry needs its field, its binding in the constructor and its place here.
  bool complete() const {
    return server && port && encryption && connect && setTimeout && close && newRequest && addStrings &&
           doRequest && statusCode && firstAttribute && nextAttribute && name && groupTag && valueTag &&
           getString && getInteger && getBoolean && deleteIpp && lastError && getNamedDest && freeDests;
  }
};

// libcups loaded for one question, and one connection to the server whose
// every wait ends at a deadline QUERY_TIME after it was opened.
class Client {
 public:
  // Each early return leaves reach_ at the last stage passed: NoLibrary until the entries are
  // bound, NotRunning until the connection stands, then Answers.
  Client() : library_(CUPS_LIBRARY), api_(library_) {
    if (!library_.loaded() || !api_.complete()) return;
    reach_ = Reach::NotRunning;
    const char* host = api_.server();
    server_ = host ? host : "";
    // A server name that starts with "/" is a domain socket's path and has no port. Otherwise the
    // port is added: "localhost" with port 631 reads "localhost:631".
    if (!server_.empty() && server_.front() != '/') server_ += ":" + std::to_string(api_.port());
    // Taken before connecting, so the time spent on the connection counts against QUERY_TIME too.
    deadline_ = std::chrono::steady_clock::now() + QUERY_TIME;
    // CONNECT_MS bounds this step by itself, because the InTime callback can only be installed on
    // a connection that exists.
    http_ = api_.connect(host, api_.port(), nullptr, AF_UNSPEC, api_.encryption(), 1, CONNECT_MS, nullptr);
    if (http_ == nullptr) {
      error_ = "it takes no connection";  // libcups keeps no cause worth showing
      return;
    }
    // libcups calls InTime each time QUERY_POLL passes without data, so a wait may overrun the
    // deadline by up to one poll. It keeps `this`, so the Client must stay at its address while
    // the connection is open.
    api_.setTimeout(http_, QUERY_POLL, InTime, this);
    reach_ = Reach::Answers;
  }
  ~Client() {
    if (http_) api_.close(http_);
  }
  // A copy would close the same connection twice.
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  const Api& api() const { return api_; }
  http_t* http() const { return http_; }
  Reach reach() const { return reach_; }
  const std::string& server() const { return server_; }
  const std::string& error() const { return error_; }

  // Sends `request` (taken) and waits for the answer within the deadline;
  // null when there is none, and reach() then says why.
  ipp_t* Ask(ipp_t* request) {
    // The request is deleted here because cupsDoRequest, which otherwise frees it, is not reached.
    // After one failed request, later ones end here without waiting again.
    if (reach_ != Reach::Answers) {
      api_.deleteIpp(request);
      return nullptr;
    }
    ipp_t* response = api_.doRequest(http_, request, "/");
    if (response == nullptr) {
      // A null answer has no cause of its own, so the clock decides: past the deadline it is
      // NoAnswer, before it, as with a dropped connection, Failed. An answer carrying an IPP error
      // status is still an answer and leaves reach_ alone.
      reach_ = std::chrono::steady_clock::now() >= deadline_ ? Reach::NoAnswer : Reach::Failed;
      const char* text = api_.lastError();
      error_ = text ? text : "";
    }
    return response;
  }

 private:
  // libcups asks whether to go on waiting (1) or give up (0).
  static int InTime(http_t*, void* self) {
    return std::chrono::steady_clock::now() < static_cast<Client*>(self)->deadline_ ? 1 : 0;
  }

  // Declared before api_, which is bound from it, and so destroyed after it. The destructor's body
  // closes the connection before either goes.
  Module library_;
  Api api_;
  Reach reach_ = Reach::NoLibrary;
  std::string server_, error_;
  std::chrono::steady_clock::time_point deadline_{};
  http_t* http_ = nullptr;
};

// An IPP message, deleted when it goes.
class Message {
 public:
  Message(const Api& api, ipp_t* ipp) : api_(api), ipp_(ipp) {}
  ~Message() {
    if (ipp_) api_.deleteIpp(ipp_);
  }
  Message(const Message&) = delete;
  Message& operator=(const Message&) = delete;
  ipp_t* get() const { return ipp_; }

 private:
  // Only a reference: a Message must go before the Client whose Api it uses, as it does when
  // declared after it in the same scope.
  const Api& api_;
  ipp_t* ipp_;
};

// The queues of one CUPS-Get-Printers or CUPS-Get-Classes answer.
void TakeQueues(const Api& api, ipp_t* response, bool classes, std::vector<Queue>& queues) {
  Queue queue;
  queue.isClass = classes;
  // Ends one printer and starts the next from fresh values, so nothing carries over. A record
  // without a name is dropped, which covers an answer with no printers.
  auto flush = [&] {
    if (!queue.name.empty()) queues.push_back(queue);
    queue = Queue{};
    queue.isClass = classes;
  };
  for (ipp_attribute_t* a = api.firstAttribute(response); a; a = api.nextAttribute(response)) {
    const char* name = api.name(a);
    if (name == nullptr) {  // between two printers
      flush();
      continue;
    }
    // Skips the answer's other groups, such as its charset and language. The separator test has to
    // come first, since a separator is in no printer group.
    if (api.groupTag(a) != IPP_TAG_PRINTER) continue;
    const std::string key = name;
    if (key == "printer-name") {
      if (const char* s = api.getString(a, 0, nullptr)) queue.name = s;
    } else if (key == "device-uri") {
      if (const char* s = api.getString(a, 0, nullptr)) queue.deviceUri = s;
    } else if (key == "printer-is-accepting-jobs") {
      queue.accepting = api.getBoolean(a, 0) != 0;
    } else if (key == "orientation-requested-default" &&
               (api.valueTag(a) == IPP_TAG_ENUM || api.valueTag(a) == IPP_TAG_INTEGER)) {
      // A default sent under another tag, such as "no-value", leaves the field as Queue
      // initialises it.
      queue.orientationDefault = api.getInteger(a, 0);
    }
  }
  // No separator follows the last printer, so it is added here.
  flush();
}

// "office/draft" gives "office"; a name without a slash comes back whole.
std::string QueueOf(const std::string& name) { return name.substr(0, name.find('/')); }

}  // namespace

// The pointer goes into `queues` and holds only until that vector changes or goes.
const Queue* Survey::Find(const std::string& name) const {
  const std::string queue = QueueOf(name);
  for (const Queue& q : queues)
    if (strcasecmp(q.name.c_str(), queue.c_str()) == 0) return &q;
  return nullptr;
}

Survey SurveyServer() {
  Client client;
  Survey survey;
  survey.server = client.server();
  static const char* const WANTED[] = {"printer-name", "device-uri", "printer-is-accepting-jobs",
                                       "orientation-requested-default"};
  for (const ipp_op_t op : {IPP_OP_CUPS_GET_PRINTERS, IPP_OP_CUPS_GET_CLASSES}) {
    // If the printers' request fails, the classes are not asked for. If only the second fails, the
    // printers already found stay in the survey, so reach must be read along with the list.
    if (client.reach() != Reach::Answers) break;
    const Api& api = client.api();
    ipp_t* request = api.newRequest(op);
    api.addStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                   static_cast<int>(std::size(WANTED)), nullptr, WANTED);
    const Message response(api, client.Ask(request));
    // A server without printers (or classes) answers "not found".
    if (response.get() && api.statusCode(response.get()) <= IPP_STATUS_OK_EVENTS_COMPLETE)
      TakeQueues(api, response.get(), op == IPP_OP_CUPS_GET_CLASSES, survey.queues);
  }
  survey.reach = client.reach();
  survey.error = client.error();
  return survey;
}

// nullopt means that the options could not be had; an empty list means a destination that has
// none.
std::optional<std::vector<std::pair<std::string, std::string>>> UserOptions(const std::string& name) {
  Client client;
  if (client.reach() != Reach::Answers || name.empty()) return std::nullopt;
  const Api& api = client.api();
  // libcups's own look-up goes on asking on a connection of its own when its
  // request times out: it is asked only once the server has answered here.
  const Message ping(api, client.Ask(api.newRequest(IPP_OP_CUPS_GET_DEFAULT)));
  // The status is not looked at: even an error shows that the server answers.
  if (!ping.get()) return std::nullopt;
  const std::string queue = QueueOf(name);
  const auto slash = name.find('/');
  const std::string instance = slash == std::string::npos ? "" : name.substr(slash + 1);
  // "office/draft" asks for queue "office", instance "draft"; a null instance asks for the queue's
  // primary one.
  cups_dest_t* dest =
      api.getNamedDest(client.http(), queue.c_str(), instance.empty() ? nullptr : instance.c_str());
  if (dest == nullptr) return std::nullopt;
  std::vector<std::pair<std::string, std::string>> options;
  for (int i = 0; i < dest->num_options; ++i)
    options.emplace_back(dest->options[i].name, dest->options[i].value);
  api.freeDests(1, dest);
  return options;
}

std::optional<std::string> DefaultDestination() {
  Client client;
  if (client.reach() != Reach::Answers) return std::nullopt;
  const Api& api = client.api();
  const Message ping(api, client.Ask(api.newRequest(IPP_OP_CUPS_GET_DEFAULT)));
  if (!ping.get()) return std::nullopt;
  // With a null name libcups picks the default itself, the user's own before the server's.
  cups_dest_t* dest = api.getNamedDest(client.http(), nullptr, nullptr);
  if (dest == nullptr) return std::nullopt;
  std::optional<std::string> name;
  // Only the queue's name is passed on, without the instance the default may have.
  if (dest->name) name = dest->name;
  api.freeDests(1, dest);
  return name;
}

}  // namespace platform::cups
