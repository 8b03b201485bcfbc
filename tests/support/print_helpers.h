// Reading PDFs back with poppler and qpdf, and a program folder whose
// default printer is the stand-in test driver.
#pragma once

#include <string>
#include <vector>

#include "tests/support/support.h"

namespace printtest {

// Runs a shell command; its standard output (standard error joins it when
// `withErr`). `status` gets the exit status.
std::string Shell(const std::string& command, int* status = nullptr, bool withErr = false);
std::string Quote(const std::string& s);

int PageCount(const std::string& pdf);
// "W x H" in points as pdfinfo shows it for page `page`.
std::pair<double, double> PageSize(const std::string& pdf, int page = 1);
// The text of page `page` (0: all), pdftotext -layout, UTF-8.
std::string PageText(const std::string& pdf, int page = 0);
bool QpdfCheck(const std::string& pdf, std::string* report = nullptr);
std::string Fonts(const std::string& pdf);

struct Word {
  double xMin, yMin, xMax, yMax;
  std::string text;
};
// The words of page `page` with their boxes (pdftotext -bbox).
std::vector<Word> Words(const std::string& pdf, int page = 1);

// Windows-1252 text as UTF-8.
std::string Utf8FromAnsi(const std::string& ansi);

// Lines of `text` with trailing blanks removed.
std::vector<std::string> Lines(const std::string& text);

}  // namespace printtest
