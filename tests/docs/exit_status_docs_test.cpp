// The exit statuses as README.md and quodex(1) list them: every code of the
// one table (quodex/job/exit_status.h) with its number and its kind, and no
// other code.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>

#include "quodex/job/exit_status.h"

namespace {

// Takes a path relative to the source folder. A file that cannot be opened gives an empty string,
// which the tests then report as a missing table.
std::string Read(const std::string& name) {
  std::ifstream in(std::string(QUODEX_SOURCE_DIR) + "/" + name);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The text between `from` and `to` (empty when either is missing).
std::string Between(const std::string& text, const std::string& from, const std::string& to) {
  // The result begins with `from` itself and stops just before the first `to` after it.
  const size_t start = text.find(from);
  const size_t end = start == std::string::npos ? std::string::npos : text.find(to, start);
  return end == std::string::npos ? "" : text.substr(start, end - start);
}

// Strips spaces but no tabs or line feeds; a string of nothing but spaces gives an empty one.
std::string Trim(const std::string& s) {
  const size_t a = s.find_first_not_of(' ');
  const size_t b = s.find_last_not_of(' ');
  return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

struct Words {
  const char* manPage;  // the Kind column of quodex(1)
  const char* readme;   // the kind column of README's table
  const char* inCups;   // how README's last column begins
};

Words WordsFor(ExitKind kind) {
  switch (kind) {
    case ExitKind::Printed: return {"printed", "printed", "completed"};
    case ExitKind::FileFault: return {"file", "fault of the file", "cancelled"};
    case ExitKind::ServerFault: return {"server", "fault of the server", "kept and tried again"};
    case ExitKind::NoJob: return {"no job", "not a job", "kept and tried again"};
  }
  // Reached only for a value outside the four kinds; the three pointers are then null.
  return {};
}

TEST(ExitStatusDocs, TheManPageListsEveryCodeWithItsKind) {
  const std::string table = Between(Read("docs/quodex.1"), ".SH EXIT STATUS", ".TE");
  ASSERT_FALSE(table.empty()) << "no EXIT STATUS table in docs/quodex.1";
  // A row starts with its code; a long meaning runs over T{ ... T} lines.
  std::map<int, std::string> rows;
  const std::regex rowStart(R"(^(\d+)\|)");
  std::istringstream lines(table);
  std::string line;
  // Until the first row is met the code stays -1, which keeps the table's heading lines out of the
  // rows.
  int code = -1;
  while (std::getline(lines, line)) {
    std::smatch m;
    if (std::regex_search(line, m, rowStart)) code = std::stoi(m[1]);
    // A line without a leading code belongs to the row before it, so a meaning spread over several
    // lines is gathered under one code.
    if (code >= 0) rows[code] += line + "\n";
  }
  EXPECT_EQ(rows.size(), EXIT_STATUSES.size()) << table;
  for (const ExitStatusRow& row : EXIT_STATUSES) {
    ASSERT_TRUE(rows.count(row.code)) << "code " << row.code << " is missing from quodex(1)";
    const std::string text = rows[row.code];
    // The kind is the last column, so it follows the last bar: "T}|file" gives "file". It is cut
    // at the line feed because later lines may have been added to the row.
    const std::string kind = text.substr(text.rfind('|') + 1);
    EXPECT_EQ(Trim(kind.substr(0, kind.find('\n'))), WordsFor(row.kind).manPage) << text;
  }
}

TEST(ExitStatusDocs, TheReadmeListsEveryCodeWithItsKindAndWhatCupsDoes) {
  const std::string table = Between(Read("README.md"), "### How a job ends", "\n\n- ");
  ASSERT_FALSE(table.empty()) << "no table under \"How a job ends\" in README.md";
  std::map<int, std::vector<std::string>> rows;
  std::istringstream lines(table);
  std::string line;
  const std::regex row(R"(^\| (\d+) \|)");
  while (std::getline(lines, line)) {
    if (!std::regex_search(line, row)) continue;
    std::vector<std::string> cells;
    // Dropping the first bar makes the number cell 0. "| 0 | a | b | c |" then splits into 0, a, b
    // and c, and the closing bar adds no fifth cell.
    std::istringstream in(line.substr(1));
    std::string cell;
    while (std::getline(in, cell, '|')) cells.push_back(Trim(cell));
    rows[std::stoi(cells[0])] = cells;
  }
  EXPECT_EQ(rows.size(), EXIT_STATUSES.size()) << table;
  for (const ExitStatusRow& r : EXIT_STATUSES) {
    ASSERT_TRUE(rows.count(r.code)) << "code " << r.code << " is missing from README.md";
    const auto& cells = rows[r.code];
    ASSERT_EQ(cells.size(), 4u) << "| status | meaning | kind | the job in CUPS |";
    EXPECT_EQ(cells[2], WordsFor(r.kind).readme) << "code " << r.code;
    // Only the beginning is compared, so README may go on to explain more in that cell.
    EXPECT_TRUE(cells[3].starts_with(WordsFor(r.kind).inCups)) << "code " << r.code << ": " << cells[3];
  }
}

}  // namespace
