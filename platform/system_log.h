// The system log: one line at a time, ident "quodex", facility user.
//
// QUODEX_LOG_SOCKET, when set, names a unix datagram socket that receives the
// lines instead of the system's /dev/log, in the same form a syslog daemon
// reads there ("<priority>timestamp quodex[pid]: line"). Tests listen on it.
#pragma once

#include <syslog.h>

#include <string>

namespace platform {

// Writes `line` to the system log at `priority` (LOG_ERR, LOG_WARNING,
// LOG_NOTICE, LOG_INFO ...). Never raises; a log that cannot be reached
// loses the line.
void SystemLog(int priority, const std::string& line) noexcept;

}  // namespace platform
