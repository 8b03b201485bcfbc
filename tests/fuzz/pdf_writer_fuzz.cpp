// The PDF writer on arbitrary page programs.
//
// Input: a few bytes of page geometry and deflate level, the document's
// title (a length byte and arbitrary bytes), then a program of
// one-byte operations with their operands: choose a font (regular or bold
// Courier New, any size and leading, emboldened or not), draw a text of
// arbitrary Windows-1252 bytes anywhere (inside, across and outside the
// page), end the page.
// Every document that results must pass `qpdf --check`.
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>

#include "platform/print/pdf_font.h"
#include "platform/print/pdf_writer.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/qpdf_check.h"

namespace {

struct Reader {
  const std::uint8_t* p;
  std::size_t n;
  bool More() const { return n > 0; }
  unsigned Byte() {
    if (n == 0) return 0;
    --n;
    return *p++;
  }
  // A coordinate from -200 to about 1080 points, in quarter points.
  double Coordinate() {
    const unsigned high = Byte();
    const unsigned v = high << 8 | Byte();
    return -200.0 + (v % 5120) / 4.0;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using platform::pdf::FontFace;
  static const FontFace* const faces[2] = {platform::pdf::ResolveFont("Courier New", false),
                                           platform::pdf::ResolveFont("Courier New", true)};
  if (!faces[0] || !faces[1]) fuzzsupport::Fail("no Courier New substitute installed");

  Reader in{data, size};
  platform::pdf::PageGeometry g;
  const unsigned shape = in.Byte();
  if (shape & 1) std::swap(g.paperWidth, g.paperHeight);  // landscape
  g.printableLeft = (in.Byte() % 64) - 8;
  g.printableTop = (in.Byte() % 64) - 8;
  g.printableWidth = g.paperWidth - 2 * g.printableLeft;
  g.printableHeight = g.paperHeight - 2 * g.printableTop;
  const int level = 1 + static_cast<int>((shape >> 1) % 12);

  const std::string path = fuzzsupport::Folder().Path("out.pdf");
  std::remove(path.c_str());
  std::string title;  // any bytes, as a file name may hold them
  for (std::size_t i = in.Byte() % 40; i > 0 && in.More(); --i) title += static_cast<char>(in.Byte());
  bool opened = false;
  {
    platform::pdf::PdfWriter writer(
        g,
        [&] {
          opened = true;
          return path;
        },
        title, level);
    writer.SetFont(faces[0], 10, 11.33, false);
    int operations = 0;
    while (in.More() && ++operations < 400) {
      const unsigned op = in.Byte();
      switch (op % 4) {
        case 0: {
          const unsigned f = in.Byte();
          const double points = 1 + in.Byte() % 72 + (f >> 4) / 16.0;
          const double leading = points * (0.5 + in.Byte() % 32 / 16.0);
          writer.SetFont(faces[f & 1], points, leading, (f & 2) != 0);
          break;
        }
        case 1:
        case 2: {
          const double x = in.Coordinate();
          const double y = in.Coordinate();
          const std::size_t length = in.Byte() % 160;
          std::string text;
          for (std::size_t i = 0; i < length && in.More(); ++i) text += static_cast<char>(in.Byte());
          writer.Text(x, y, text);
          break;
        }
        case 3: writer.EndPage(); break;
      }
    }
    writer.Finish();
  }
  if (opened) {
    const std::string report = fuzzsupport::QpdfCheck(path);
    if (!report.empty()) fuzzsupport::Fail("qpdf --check refuses the document", report);
  }
  return 0;
}
