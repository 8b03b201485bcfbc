/*
 * Sends one print job over a loopback TCP connection, for tests that play the mainframe. The
 * single-file form wraps its data in a list and calls the other, which builds the control file
 * first, then sends command, control file and data files in turn. Each step waits for the server's
 * zero byte, and the first failure ends the job with a message naming that step.
 */
#include "tests/deploy/lpd_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace deploytest {
namespace {

struct Socket {
  int fd = -1;
  ~Socket() {
    // Closes the connection on every return path, including the early error ones.
    if (fd >= 0) close(fd);
  }
};

bool SendAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // send may take only part of the bytes, hence the loop; MSG_NOSIGNAL turns a closed peer into
    // an error instead of a SIGPIPE that would kill the test process.
    const ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// The server's one-byte answer: 0 is yes.
bool Acknowledged(int fd) {
  // Starts as a refusal; a closed connection or a receive error also counts as no.
  char c = 1;
  return recv(fd, &c, 1, 0) == 1 && c == 0;
}

}  // namespace

std::string SendLpdJob(int port, const std::string& queue, int job, const std::string& name,
                       const std::string& data, const std::string& moreControl) {
  return SendLpdJob(port, queue, job, name, {{name, data}}, moreControl);
}

std::string SendLpdJob(int port, const std::string& queue, int job, const std::string& title,
                       const std::vector<LpdFile>& files, const std::string& moreControl) {
  Socket s;
  s.fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (s.fd < 0 || connect(s.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    return std::string("cannot connect: ") + std::strerror(errno);

  char number[8];
  std::snprintf(number, sizeof number, "%03d", job % 1000);
  const std::string host = "mainframe";
  std::vector<std::string> dataFiles;
  std::string control = "H" + host + "\nPmvsprint\nJ" + title + "\n" + moreControl;
  for (size_t i = 0; i < files.size(); ++i) {
    // Job 7 gives "dfA007mainframe", then "dfB007mainframe"; the control file and the data
    // commands must use the same name.
    dataFiles.push_back(std::string("df") + static_cast<char>('A' + i) + number + host);
    control += "N" + files[i].name + "\nl" + dataFiles[i] + "\nU" + dataFiles[i] + "\n";
  }

  if (!SendAll(s.fd, "\x02" + queue + "\n") || !Acknowledged(s.fd)) return "queue " + queue + " refused";
  if (!SendAll(s.fd, "\x02" + std::to_string(control.size()) + " cfA" + number + host + "\n") ||
      !Acknowledged(s.fd))
    return "control file refused";
  // The closing zero byte is not part of the size announced before.
  if (!SendAll(s.fd, control + std::string(1, '\0')) || !Acknowledged(s.fd)) return "control file not taken";
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string& data = files[i].data;
    if (!SendAll(s.fd, "\x03" + std::to_string(data.size()) + " " + dataFiles[i] + "\n") ||
        !Acknowledged(s.fd))
      return "data file refused";
    if (!SendAll(s.fd, data + std::string(1, '\0')) || !Acknowledged(s.fd)) return "data file not taken";
  }
  return "";
}

}  // namespace deploytest
