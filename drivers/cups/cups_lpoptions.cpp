#include "drivers/cups/cups_lpoptions.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <vector>

#include "drivers/common/driver_common.h"
#include "platform/driver.h"
#include "platform/file_lock.h"
#include "platform/filesys.h"
#include "platform/progdir.h"
#include "platform/text.h"

namespace cupsdrv {
namespace {

constexpr std::string_view OPTION = "orientation-requested";
constexpr std::string_view NOTE = "#quodex-switched ";
// How long a store waits for another job's edit of the same file (an edit
// takes milliseconds).
constexpr std::chrono::milliseconds EDIT_WAIT{10000};

using platform::EqualNoCase;

bool Blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// One line of the file, without its line feed.
struct Line {
  std::string text;
  bool newline = true;
};

std::vector<Line> SplitLines(const std::string& content) {
  std::vector<Line> lines;
  std::size_t pos = 0;
  while (pos < content.size()) {
    const std::size_t lf = content.find('\n', pos);
    if (lf == std::string::npos) {
      lines.push_back({content.substr(pos), false});
      break;
    }
    lines.push_back({content.substr(pos, lf - pos), true});
    pos = lf + 1;
  }
  return lines;
}

std::string JoinLines(const std::vector<Line>& lines) {
  std::string out;
  for (const auto& l : lines) {
    out += l.text;
    if (l.newline) out += '\n';
  }
  return out;
}

// Where the part of a line that libcups reads ends: at the first "#" not
// escaped by a backslash, less the blanks before it.
std::size_t ContentEnd(const std::string& text) {
  std::size_t end = text.size();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '#' && (i == 0 || text[i - 1] != '\\')) {
      end = i;
      break;
    }
  }
  while (end > 0 && Blank(text[end - 1])) --end;
  return end;
}

// A "Dest" or "Default" line: the queue it names and where its options are.
struct DestLine {
  std::string name;
  std::size_t optionsBegin = 0;
  std::size_t contentEnd = 0;
};

std::optional<DestLine> ParseDestLine(const std::string& text) {
  const std::size_t end = ContentEnd(text);
  std::size_t i = 0;
  while (i < end && Blank(text[i])) ++i;
  const std::size_t keyBegin = i;
  while (i < end && !Blank(text[i])) ++i;
  const std::string_view key(text.data() + keyBegin, i - keyBegin);
  if (!EqualNoCase(key, "dest") && !EqualNoCase(key, "default")) return std::nullopt;
  while (i < end && Blank(text[i])) ++i;
  const std::size_t nameBegin = i;
  while (i < end && !Blank(text[i])) ++i;
  if (i == nameBegin) return std::nullopt;
  return DestLine{text.substr(nameBegin, i - nameBegin), i, end};
}

// The option words of a line between `begin` and `end`: blank-separated,
// quotes and backslashes keep blanks inside a value, as cupsParseOptions
// reads them.
struct Word {
  std::size_t begin, end;
};

std::vector<Word> OptionWords(const std::string& text, std::size_t begin, std::size_t end) {
  std::vector<Word> words;
  std::size_t i = begin;
  while (i < end) {
    while (i < end && Blank(text[i])) ++i;
    if (i >= end) break;
    const std::size_t start = i;
    char quote = 0;
    while (i < end && (quote != 0 || !Blank(text[i]))) {
      const char c = text[i];
      if (c == '\\' && i + 1 < end) {
        i += 2;
        continue;
      }
      if (quote != 0 && c == quote)
        quote = 0;
      else if (quote == 0 && (c == '"' || c == '\''))
        quote = c;
      ++i;
    }
    words.push_back({start, i});
  }
  return words;
}

bool IsOrientationWord(const std::string& text, const Word& w) {
  const std::string_view word(text.data() + w.begin, w.end - w.begin);
  const std::size_t eq = word.find('=');
  return EqualNoCase(word.substr(0, eq), OPTION);
}

// The line with its orientation option set to `value`: the first such
// option takes the value, any later one goes, the rest stays as it was.
std::string WithOrientation(const std::string& text, const DestLine& dest, int value) {
  const std::string option = std::string(OPTION) + "=" + std::to_string(value);
  const auto words = OptionWords(text, dest.optionsBegin, dest.contentEnd);
  std::string out;
  std::size_t copied = 0;
  bool set = false;
  for (const auto& w : words) {
    if (!IsOrientationWord(text, w)) continue;
    if (!set) {
      out += text.substr(copied, w.begin - copied);
      out += option;
      set = true;
    } else {
      // Drop the word with the blanks before it.
      std::size_t from = w.begin;
      while (from > copied && Blank(text[from - 1])) --from;
      out += text.substr(copied, from - copied);
    }
    copied = w.end;
  }
  if (!set) {
    out += text.substr(copied, dest.contentEnd - copied);
    out += ' ';
    out += option;
    copied = dest.contentEnd;
  }
  out += text.substr(copied);
  return out;
}

// The switch note of a queue.
struct Note {
  std::string queue;
  std::int16_t orientation = 0;
  std::optional<std::string> line;  // the queue's line before the switch
};

std::optional<Note> ParseNote(const std::string& text) {
  if (text.compare(0, NOTE.size(), NOTE) != 0) return std::nullopt;
  std::size_t i = NOTE.size();
  const std::size_t nameEnd = text.find(' ', i);
  if (nameEnd == std::string::npos || nameEnd == i || nameEnd + 2 > text.size()) return std::nullopt;
  Note note;
  note.queue = text.substr(i, nameEnd - i);
  const char o = text[nameEnd + 1];
  if (o != '1' && o != '2') return std::nullopt;
  note.orientation = static_cast<std::int16_t>(o - '0');
  if (nameEnd + 2 < text.size()) {
    if (text[nameEnd + 2] != ' ') return std::nullopt;
    note.line = text.substr(nameEnd + 3);
  }
  return note;
}

std::string NoteText(const std::string& queue, std::int16_t orientation,
                     const std::optional<std::string>& line) {
  std::string text = std::string(NOTE) + queue + " " + std::to_string(orientation);
  if (line) text += " " + *line;
  return text;
}

int IppValue(std::int16_t orientation) { return orientation == DMORIENT_LANDSCAPE ? 4 : 3; }

// The whole file; nullopt when it exists but cannot be read. `exists` tells
// whether it was there.
std::optional<std::string> ReadWhole(const std::string& path, bool* exists) {
  int error = 0;
  std::optional<std::string> content = platform::ReadWholeFile(path, &error);
  *exists = error != ENOENT;
  if (!content && error == ENOENT) return std::string();
  return content;
}

// Replaces the file at `path` (a link's target, when it is a link) with
// `content`; an empty content removes the file.
bool Replace(const std::string& path, const std::string& content) {
  if (!content.empty()) return platform::ReplaceFile(path, content);
  const std::optional<std::string> target = platform::WriteTarget(path);
  return target && (unlink(target->c_str()) == 0 || errno == ENOENT);
}

}  // namespace

std::string UsersLpoptions() {
  if (const std::string home = platform::HomeFolder(); !home.empty()) return home + "/.cups/lpoptions";
  const char* root = std::getenv("CUPS_SERVERROOT");
  return std::string(root && *root ? root : "/etc/cups") + "/lpoptions";
}

namespace {

// The folder of the lpoptions file, made when missing. "" when it cannot be.
std::string LpoptionsFolder(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) return slash == 0 ? "/" : ".";
  const std::string dir = path.substr(0, slash);
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return {};
  return dir;
}

bool StoreUnderLock(const std::string& path, const std::string& queue, std::int16_t current,
                    std::int16_t wanted);

}  // namespace

std::string QueueLockFile(const std::string& lpoptions, const std::string& queue) {
  const std::string dir = LpoptionsFolder(lpoptions);
  if (dir.empty() || queue.empty()) return {};
  std::string name = queue;
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return dir + "/quodex-" + drv::SafeFileName(name, 150) + ".lock";
}

bool StoreQueueOrientation(const std::string& path, const std::string& queue, std::int16_t current,
                           std::int16_t wanted) {
  if (path.empty() || queue.empty()) return false;
  const std::string dir = LpoptionsFolder(path);
  if (dir.empty()) return false;
  const platform::FileLock edit(dir + "/quodex-lpoptions.lock", EDIT_WAIT);
  return edit.held() && StoreUnderLock(path, queue, current, wanted);
}

namespace {

bool StoreUnderLock(const std::string& path, const std::string& queue, std::int16_t current,
                    std::int16_t wanted) {
  bool exists = false;
  const std::optional<std::string> content = ReadWhole(path, &exists);
  if (!content) return false;
  if (exists && access(path.c_str(), W_OK) != 0) return false;

  std::vector<Line> lines = SplitLines(*content);
  std::optional<std::size_t> noteAt, destAt;
  std::optional<Note> note;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!noteAt)
      if (auto n = ParseNote(lines[i].text); n && EqualNoCase(n->queue, queue)) {
        noteAt = i;
        note = n;
      }
    if (auto dest = ParseDestLine(lines[i].text); dest && EqualNoCase(dest->name, queue)) destAt = i;
  }

  if (note && note->orientation == wanted) {
    // Back to the orientation before the switch: the line as it was.
    if (note->line && destAt)
      lines[*destAt].text = *note->line;
    else if (note->line)
      lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(*noteAt + 1), {*note->line, true});
    else if (destAt)
      lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(*destAt));
    lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(*noteAt));
    return Replace(path, JoinLines(lines));
  }
  if (!note && current == wanted) return true;

  if (!note) {
    const std::optional<std::string> before =
        destAt ? std::optional<std::string>(lines[*destAt].text) : std::nullopt;
    lines.insert(lines.begin(), {NoteText(queue, current, before), true});
    noteAt = 0;
    if (destAt) ++*destAt;
  }
  if (destAt) {
    const std::string& text = lines[*destAt].text;
    lines[*destAt].text = WithOrientation(text, *ParseDestLine(text), IppValue(wanted));
  } else {
    lines.insert(
        lines.begin() + static_cast<std::ptrdiff_t>(*noteAt + 1),
        {"Dest " + queue + " " + std::string(OPTION) + "=" + std::to_string(IppValue(wanted)), true});
  }
  return Replace(path, JoinLines(lines));
}

}  // namespace

}  // namespace cupsdrv
