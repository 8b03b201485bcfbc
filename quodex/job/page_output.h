// Printing the input file with one layout on the default printer.
#pragma once

#include <cstdint>
#include <string>

namespace platform {
class InputSource;
}

// Result of PrintFile when the printer refused the layout's font.
constexpr std::int16_t PRINT_FONT_ERROR = 1111;

// Result of PrintFile when the Debug question was answered No: nothing was
// printed, and the file is to keep its name.
constexpr std::int16_t PRINT_DECLINED = 1112;

// VB_TRUE = finished; PRINT_DECLINED = declined in the Debug question;
// PRINT_FONT_ERROR = the font was refused (reported); VB_FALSE = printing
// failed (reported).
std::int16_t PrintFile(const std::string& name, const std::int16_t& index);
// The same from the file the job has opened (read from its start); `name`
// is the input file name it was opened by.
std::int16_t PrintFile(const platform::InputSource& input, const std::string& name,
                       const std::int16_t& index);
std::int16_t SetPrinterFont(const std::int16_t& index);
std::int16_t StartNewPage(const std::int16_t& index);
void PrintLine(const std::string& text, const std::int16_t& index);

// The texts of the two reports: the font report (with the two lines of advice
// for error 380) and the printing error report.
std::string FontErrorText(int number, const std::string& text);
std::string PrintingErrorText(int number, const std::string& text);
