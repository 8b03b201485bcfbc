/*
 * Sends each log line by one of two routes: as a datagram built here for the socket that
 * QUODEX_LOG_SOCKET names, or through the C library's syslog calls. The variable is read at each
 * call, so a change to it holds from the next line on. Nothing stays open between calls, and a
 * failure on either route is not told to the caller.
 */
#include "platform/system_log.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace platform {
namespace {

constexpr const char* IDENT = "quodex";

// A socket descriptor, closed when it goes.
class Socket {
 public:
  Socket() : fd_(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

void SendTo(const char* path, int priority, const std::string& line) {
  sockaddr_un address{};
  // The path needs room for its ending zero too, so one as long as sun_path itself is dropped and
  // strcpy always fits.
  if (std::strlen(path) >= sizeof address.sun_path) return;
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, path);

  char stamp[32] = "";
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  if (localtime_r(&now, &local)) std::strftime(stamp, sizeof stamp, "%b %e %H:%M:%S", &local);
  char head[96];
  // The facility is always user, whatever bits the caller passes: LOG_ERR is 3 and LOG_USER is 8,
  // so the line starts with <11>.
  std::snprintf(head, sizeof head, "<%d>%s %s[%ld]: ", LOG_MAKEPRI(LOG_USER, LOG_PRI(priority)), stamp, IDENT,
                static_cast<long>(::getpid()));
  const std::string message = head + line;

  Socket socket;
  if (socket.fd() < 0) return;
  ::sendto(socket.fd(), message.data(), message.size(), MSG_NOSIGNAL,
           reinterpret_cast<const sockaddr*>(&address), sizeof address);
}

}  // namespace

void SystemLog(int priority, const std::string& line) noexcept {
  // Building the strings can throw, and an exception leaving a noexcept function would end the
  // program.
  try {
    if (const char* path = std::getenv("QUODEX_LOG_SOCKET"); path && *path) {
      SendTo(path, priority, line);
      return;
    }
    openlog(IDENT, LOG_PID, LOG_USER);
    syslog(priority, "%s", line.c_str());
    closelog();
  } catch (...) {
  }
}

}  // namespace platform
