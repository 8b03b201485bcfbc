// Questions put to the CUPS server that libcups names (CUPS_SERVER,
// client.conf), through libcups loaded at run time: nothing else of the
// program maps it. Every question gets the bound a job's own requests get,
// so a server that takes the connection and never answers cannot hold the
// caller for longer than that.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform::cups {

// How long a client of the server waits: to connect, and for all the
// answers of one question (the CUPS driver's size query, copy and update
// included), looking at the time left every QUERY_POLL seconds.
constexpr int CONNECT_MS = 4000;
constexpr std::chrono::milliseconds QUERY_TIME{8000};
constexpr double QUERY_POLL = 0.25;

// How far a question got.
enum class Reach {
  Answers,     // the server answered
  NotRunning,  // no server takes the connection
  NoAnswer,    // it took the connection and did not answer in time
  Failed,      // it answered with an error, or broke the connection
  NoLibrary,   // libcups (libcups.so.2) cannot be loaded
};

// A queue as the server tells it.
struct Queue {
  std::string name;
  std::string deviceUri;  // "" for a class
  bool isClass = false;
  bool accepting = false;
  int orientationDefault = 0;  // orientation-requested-default; 0 when it has none
};

struct Survey {
  Reach reach = Reach::NoLibrary;
  std::string server;  // the server as libcups names it: a socket path, or host:port
  std::string error;   // what libcups said, when it did not answer
  std::vector<Queue> queues;

  // The queue `name` names ("queue/instance" is the queue's); null when the
  // server has none such.
  const Queue* Find(const std::string& name) const;
};

// Every printer and class of the server, in one bounded connection.
Survey SurveyServer();

// This user's options for the queue `name` as `lp -d name` takes them from
// lpoptions (the default instance, or the one named after "/"); nothing
// when the server does not answer or has no such queue.
std::optional<std::vector<std::pair<std::string, std::string>>> UserOptions(const std::string& name);

// The user's default destination as libcups finds it (PRINTER or LPDEST,
// lpoptions, the server's default); nothing when there is none or the
// server does not answer in time.
std::optional<std::string> DefaultDestination();

}  // namespace platform::cups
