#include "backend/job_args.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace backend {
namespace {

constexpr size_t NAME_MAX_BYTES = 200;

const std::string* Option(const std::vector<std::pair<std::string, std::string>>& options,
                          std::string_view name) {
  for (const auto& [n, v] : options)
    if (n == name) return &v;
  return nullptr;
}

std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

bool IsNameByte(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
         c == '_';
}

// The extension of `name` begins at its last "." when a character stands
// before that dot.
size_t ExtensionAt(const std::string& name) {
  const size_t dot = name.rfind('.');
  return dot == std::string::npos || dot == 0 ? name.size() : dot;
}

}  // namespace

DeviceUri ParseDeviceUri(const std::string& uri, std::string& why) {
  DeviceUri parsed;
  constexpr std::string_view SCHEME = "quodex:";
  if (!uri.starts_with(SCHEME)) {
    why = "device URI \"" + uri + "\" is not quodex:<spool folder>";
    return {};
  }
  std::string rest = uri.substr(SCHEME.size());
  if (rest.starts_with("//")) rest.erase(0, 2);  // quodex:///path
  const size_t query = rest.find('?');
  std::string spool = rest.substr(0, query);
  if (query != std::string::npos) {
    const std::string option = rest.substr(query + 1);
    if (!option.starts_with("program=")) {
      why = "unknown device URI option \"" + option + "\"";
      return {};
    }
    parsed.program = option.substr(8);
    if (parsed.program.empty()) {
      why = "the device URI option program= names no program";
      return {};
    }
  }
  if (!spool.starts_with('/')) {
    why = "the spool folder \"" + spool + "\" is not an absolute path";
    return {};
  }
  parsed.spool = spool;
  return parsed;
}

std::vector<std::pair<std::string, std::string>> ParseJobOptions(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> options;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && text[i] == ' ') ++i;
    if (i == text.size()) break;
    std::string word;
    for (; i < text.size() && text[i] != ' '; ++i) {
      if (text[i] == '\\' && i + 1 < text.size()) ++i;
      word += text[i];
    }
    const size_t eq = word.find('=');
    if (eq == std::string::npos)
      options.emplace_back(word, "");
    else
      options.emplace_back(word.substr(0, eq), word.substr(eq + 1));
  }
  return options;
}

std::string JobKey(const std::vector<std::pair<std::string, std::string>>& options,
                   const std::string& jobId) {
  if (const std::string* uuid = Option(options, "job-uuid"); uuid != nullptr && !uuid->empty())
    return "job-uuid " + *uuid;
  const std::string* created = Option(options, "time-at-creation");
  if (created == nullptr || created->empty() || jobId.empty()) return "";
  char host[256] = "";
  gethostname(host, sizeof host - 1);
  return "job " + jobId + " printer " + Environment("PRINTER") + " server " + Environment("CUPS_SERVERROOT") +
         " host " + host + " created " + *created;
}

std::string KeyHash(const std::string& key) {
  std::uint64_t hash = 14695981039346656037ull;
  for (const unsigned char c : key) hash = (hash ^ c) * 1099511628211ull;
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
  return hex;
}

std::string SafeFileName(std::string_view title, const std::string& jobId) {
  std::string name;
  for (const char c : title.substr(0, NAME_MAX_BYTES))
    name += IsNameByte(static_cast<unsigned char>(c)) ? c : '_';
  if (name.starts_with('.')) name[0] = '_';
  return name.empty() ? "job" + jobId : name;
}

std::string NumberedName(const std::string& name, int n) {
  if (n == 0) return name;
  const size_t ext = ExtensionAt(name);
  return name.substr(0, ext) + "-" + std::to_string(n) + name.substr(ext);
}

std::string DocumentName(const std::string& title, const std::vector<std::string>& documentNames, int number,
                         int count, const std::string& jobId) {
  if (count > 1 && static_cast<int>(documentNames.size()) == count)
    return SafeFileName(documentNames[static_cast<size_t>(number - 1)], jobId);
  const std::string name = SafeFileName(title, jobId);
  if (number == 1) return name;
  const size_t ext = ExtensionAt(name);
  return name.substr(0, ext) + "-doc" + std::to_string(number) + name.substr(ext);
}

}  // namespace backend
