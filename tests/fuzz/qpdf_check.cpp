// Built as C++17: clang 14 refuses libqpdf 11's headers in C++20 mode
// (a vector of a type that is still incomplete there).
#include "tests/fuzz/qpdf_check.h"

#include <qpdf/QPDFJob.hh>
#include <qpdf/QPDFLogger.hh>

#include <exception>
#include <sstream>

namespace fuzzsupport {

std::string QpdfCheck(const std::string& path) {
  std::ostringstream out, err;
  int code = -1;
  try {
    QPDFJob job;
    auto log = QPDFLogger::create();
    log->setOutputStreams(&out, &err);
    job.setLogger(log);
    const char* argv[] = {"qpdf", "--check", path.c_str(), nullptr};
    job.initializeFromArgv(argv);
    job.run();
    code = job.getExitCode();
  } catch (const std::exception& e) {
    err << e.what() << '\n';
  }
  if (code == 0) return {};
  return "exit status " + std::to_string(code) + "\n" + out.str() + err.str();
}

}  // namespace fuzzsupport
