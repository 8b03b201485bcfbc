// `qpdf --check` run in-process through libqpdf's job interface, exactly as
// the command line runs it, without starting a process per document.
#pragma once

#include <string>

namespace fuzzsupport {

// Empty when qpdf finds the file sound (exit status 0); else its report.
std::string QpdfCheck(const std::string& path);

}  // namespace fuzzsupport
