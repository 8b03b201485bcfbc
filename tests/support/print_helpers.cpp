/*
 * Examines PDF files by running command-line tools and picking values out of their text with
 * patterns. The PDF functions build a command line, put the path through Quote and hand it to
 * Shell. A tool that is missing or prints nothing usable shows as -1, false or an empty result and
 * not as an exception.
 */
#include "tests/support/print_helpers.h"

#include <sys/wait.h>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <sstream>

namespace printtest {

// Between single quotes the shell takes everything literally except the quote itself, so that one
// closes the string, is escaped, and opens it again: it's becomes 'it'\''s'.
std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// The redirection is appended to the end, so in a pipeline it applies to the last command.
// `status` stays untouched if the shell cannot be started, so callers set it beforehand; a command
// ended by a signal gives -1.
std::string Shell(const std::string& command, int* status, bool withErr) {
  const std::string cmd = command + (withErr ? " 2>&1" : " 2>/dev/null");
  FILE* p = popen(cmd.c_str(), "r");
  std::string out;
  if (!p) return out;
  char buf[65536];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int st = pclose(p);
  if (status) *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return out;
}

int PageCount(const std::string& pdf) {
  const std::string info = Shell("pdfinfo " + Quote(pdf));
  std::smatch m;
  if (std::regex_search(info, m, std::regex("Pages:\\s+(\\d+)"))) return std::stoi(m[1]);
  return -1;
}

std::pair<double, double> PageSize(const std::string& pdf, int page) {
  const std::string info =
      Shell("pdfinfo -f " + std::to_string(page) + " -l " + std::to_string(page) + " " + Quote(pdf));
  std::smatch m;
  // The " x " keeps the pattern off pdfinfo's "File size:" line. The numbers are points.
  if (std::regex_search(info, m, std::regex("size:\\s+([0-9.]+) x ([0-9.]+)")))
    return {std::stod(m[1]), std::stod(m[2])};
  return {-1, -1};
}

// Page 0 or below means the whole document.
std::string PageText(const std::string& pdf, int page) {
  std::string range = page > 0 ? "-f " + std::to_string(page) + " -l " + std::to_string(page) + " " : "";
  return Shell("pdftotext -layout -enc UTF-8 " + range + Quote(pdf) + " -");
}

// Both the exit status and the sentence are required; qpdf's messages are merged in so that
// `report` can explain a failure.
bool QpdfCheck(const std::string& pdf, std::string* report) {
  int status = -1;
  std::string out = Shell("qpdf --check " + Quote(pdf), &status, true);
  if (report) *report = out;
  return status == 0 && out.find("No syntax or stream encoding errors") != std::string::npos;
}

std::string Fonts(const std::string& pdf) { return Shell("pdffonts " + Quote(pdf)); }

// Word texts stay as they are in the HTML, so an ampersand reads "&amp;".
std::vector<Word> Words(const std::string& pdf, int page) {
  const std::string html = Shell("pdftotext -bbox -enc UTF-8 -f " + std::to_string(page) + " -l " +
                                 std::to_string(page) + " " + Quote(pdf) + " -");
  std::vector<Word> words;
  static const std::regex word(
      "<word xMin=\"([-0-9.]+)\" yMin=\"([-0-9.]+)\" xMax=\"([-0-9.]+)\" yMax=\"([-0-9.]+)\">([^<]*)</word>");
  for (auto it = std::sregex_iterator(html.begin(), html.end(), word); it != std::sregex_iterator(); ++it)
    words.push_back(
        {std::stod((*it)[1]), std::stod((*it)[2]), std::stod((*it)[3]), std::stod((*it)[4]), (*it)[5]});
  return words;
}

// Blanks and form feeds are cut from line ends only; a form feed before a page's first line stays.
// Blank lines remain as empty entries, so line positions hold.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    const auto end = line.find_last_not_of(" \f");
    lines.push_back(end == std::string::npos ? std::string() : line.substr(0, end + 1));
  }
  return lines;
}

}  // namespace printtest

namespace printtest {

std::string Utf8FromAnsi(const std::string& ansi) {
  static constexpr unsigned short TRACK_HIGH[32] = {
      0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0x8D,   0x017D, 0x8F,   0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};
  std::string out;
  // The bytes are taken as unsigned, since a negative char would miss the range tests below.
  for (unsigned char c : ansi) {
    // Bytes outside 0x80 to 0x9F equal their code point: 0xE9 takes the two-byte branch and
    // becomes C3 A9. Table entries fit in 16 bits, so three bytes are enough.
    unsigned u = (c >= 0x80 && c < 0xA0) ? TRACK_HIGH[c - 0x80] : c;
    if (u < 0x80) {
      out += static_cast<char>(u);
    } else if (u < 0x800) {
      out += static_cast<char>(0xC0 | (u >> 6));
      out += static_cast<char>(0x80 | (u & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (u >> 12));
      out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (u & 0x3F));
    }
  }
  return out;
}

}  // namespace printtest
