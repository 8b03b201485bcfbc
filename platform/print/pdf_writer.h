// A PDF writer for listings: pages of text lines in simple TrueType fonts
// with WinAnsiEncoding, streamed page by page to a file.
//
// Each page is collected in memory, compressed and written when it ends; a
// page without ink (nothing but blanks drawn on it) is dropped instead. The
// file is opened when the first page is written, so a document without pages
// never creates one. The fonts are embedded at the end as subsets holding the
// glyphs of the codes the document used. Memory stays at a few pages plus a
// few bytes per page. A long document's pages are deflated on worker threads
// while the caller builds the next ones, and written in page order by the
// caller's thread, so the file and its errors are those of one thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/print/page_deflater.h"
#include "platform/print/pdf_font.h"
#include "platform/print/pdf_syntax.h"

namespace platform::pdf {

// The Windows-1252 codes a font has been used with, for its subset.
struct CodeSet {
  std::array<bool, 256> used{};
  // For codes below 128, by their low four bits: bit h is set while code
  // 16 * h + low is not used yet (a table for a 16-byte lookup).
  std::array<std::uint8_t, 16> unusedLow{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                         0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
};

// Adds the codes of `text` to `set`. A line whose codes are all in the set
// already costs a few instructions for sixteen bytes.
void MarkCodes(CodeSet& set, std::string_view text);

// Paper and printable rectangle in points, origin at the paper's top left.
struct PageGeometry {
  double paperWidth = 595.28;
  double paperHeight = 841.89;
  double printableLeft = 0;
  double printableTop = 0;
  double printableWidth = 595.28;
  double printableHeight = 841.89;
};

// One page's content stream as it is built: the text operators of its
// lines, each setting only what the page has not set yet, inside the page's
// clip. The writer builds its pages with one; a composer on another thread
// builds pages with one of its own and hands them to the writer deflated
// (PdfWriter::AddDeflatedPage), the same bytes either way.
class PageContent {
 public:
  explicit PageContent(const PageGeometry& geometry);

  // The font of the text that follows: resource /F<index + 1> (-1: none),
  // the codes used go into `codes`; `size` points with `leading` points from
  // one baseline to the next; `emboldened` strokes the outlines too.
  void SetFont(int index, CodeSet* codes, double size, double leading, bool emboldened);
  // Draws `text` with its baseline starting at (x, y) points from the
  // paper's top left. Returns whether it put ink on the page.
  bool Text(double x, double y, std::string_view text);
  // Whether the page has ink.
  bool Ink() const { return ink_; }
  // The page's content stream, closed (only for a page with ink).
  const std::string& Finished();
  // Starts over for the next page (the font stays as set).
  void Clear();

 private:
  void PutFontOp();                      // Tf: the wanted font and size
  void PutLeadingOp();                   // TL: the distance to the next line
  void PutRenderModeOp();                // Tr (and w): filled, or filled and stroked
  void PutMatrixOp(double x, double y);  // Tm: the line's start

  double paperHeight_;
  std::string clip_;
  std::string content_;
  bool ink_ = false;
  bool inText_ = false;
  // Text state wanted, and as the page content has set it.
  int font_ = -1;
  CodeSet* codes_ = nullptr;
  double size_ = 0, leading_ = 0;
  bool bold_ = false;
  int pageFont_ = -1;  // -1 none
  double pageSize_ = -1, pageLeading_ = -1;
  bool pageBold_ = false;
  bool havePos_ = false;
  double lastX_ = 0, lastY_ = 0;
};

class PdfWriter {
 public:
  static constexpr std::size_t PAGES_BEFORE_WORKERS = 3;

  // `openFile` answers the path to write, when the first page is written.
  // `level`: deflate level of the content streams (1..12); a document of
  // one page keeps its page's content as it is, since deflating it costs
  // such a short job more than the few kilobytes it saves. `workers`:
  // threads that deflate finished pages while the next one is built, started
  // once the document has PAGES_BEFORE_WORKERS pages (a short document never
  // pays for a thread); 0 deflates every page on the caller's thread. The
  // file is the same byte for byte whatever the number.
  PdfWriter(const PageGeometry& geometry, std::function<std::string()> openFile, std::string title,
            int level = 1, int workers = 0);
  // The same, with `openDescriptor` answering an open descriptor to write
  // into (the writer closes it), so that the file is never opened by name.
  PdfWriter(const PageGeometry& geometry, std::function<int()> openDescriptor, std::string title,
            int level = 1, int workers = 0);
  ~PdfWriter();
  PdfWriter(const PdfWriter&) = delete;
  PdfWriter& operator=(const PdfWriter&) = delete;

  const PageGeometry& Geometry() const { return geometry_; }

  // The font of the text that follows: a face at `size` points, with
  // `leading` points from one line's baseline to the next; `emboldened`
  // thickens the strokes of a face that has no bold of its own.
  void SetFont(const FontFace* face, double size, double leading, bool emboldened);

  // Draws `text` (Windows-1252) with its baseline starting at (x, y) points
  // from the paper's top left. Returns whether it put ink on the page.
  bool Text(double x, double y, std::string_view text);

  // Ends the current page: written when it has ink, dropped otherwise.
  void EndPage();

  // For pages composed elsewhere (PageContent): the resource index of
  // `face`, as SetFont would take it; the codes those pages used; and each
  // page with ink, deflated at this writer's level, in order after the pages
  // written so far.
  int FontIndex(const FontFace* face);
  void AddCodes(int fontIndex, const CodeSet& codes);
  void AddDeflatedPage(std::string_view packed);
  // Pages written so far.
  std::size_t PageCount() const { return pageCount_; }
  // True once the file has been opened.
  bool Started() const { return fd_ >= 0; }

  // Ends the last page and completes the file. Raises on a write error.
  void Finish();

 private:
  struct FontSlot {
    const FontFace* face;
    int index;             // resource /F<index + 1>
    std::uint32_t object;  // font dictionary; descriptor and program follow
    CodeSet codes;
  };

  FontSlot& SlotFor(const FontFace* face);
  // Counts a page written as object `page`.
  void NumberPage(std::uint32_t page);
  void Open();
  void Emit(std::string_view bytes);
  void FlushOut();
  std::uint32_t NewObject();
  void BeginObject(std::uint32_t number);
  void WriteStream(std::uint32_t number, std::string_view packed, std::string_view extraDict,
                   bool deflated = true);
  void WritePage(std::uint32_t contents, std::uint32_t page, std::string_view packed, bool deflated = true);
  // The first page waits, as it is, until the document has a second one or
  // ends: written deflated in the one case, as it is (`only`) in the other.
  void WriteFirstPage(bool only);
  // A page after the first: handed to the workers, or deflated and written
  // here; the latter on its own.
  void WriteOrHandOver(const std::string& content, std::uint32_t contents, std::uint32_t page);
  void DeflateAndWritePage(std::string_view content, std::uint32_t contents, std::uint32_t page);
  libdeflate_compressor* PageCompressor();
  // Writes the oldest page handed over, when it is deflated or (with
  // `wait`) once it is; whether one was written.
  bool WriteOldestPage(bool wait);
  // Writes the deflated pages in order, as far as they are ready; with
  // `wait`, all that were handed over.
  void WriteDeflatedPages(bool wait);
  void WriteFont(const FontSlot& slot);

  PageGeometry geometry_;
  std::function<std::string()> openFile_;
  std::function<int()> openDescriptor_;
  std::string title_;
  int level_;
  int workers_;
  CompressorPtr compressor_;      // fonts, made when one is deflated
  CompressorPtr pageCompressor_;  // page content, when no worker does it; made when first needed
  std::unique_ptr<PageDeflater> deflater_;
  int fd_ = -1;
  std::uint64_t offset_ = 0;
  std::string out_;  // write buffer
  OffsetTable offsets_;
  // Page objects in order, as runs of every other number (content stream,
  // page, content stream, page ...), broken only where a font came in.
  struct PageRun {
    std::uint32_t first;
    std::uint32_t count;
  };
  std::vector<PageRun> pages_;
  std::size_t pageCount_ = 0;
  std::vector<std::unique_ptr<FontSlot>> fonts_;
  std::uint32_t nextObject_ = 5;

  struct WaitingPage {
    std::string content;
    std::uint32_t contents;
    std::uint32_t page;
  };
  std::optional<WaitingPage> firstPage_;

  // The current page.
  PageContent page_;
  std::vector<char> packed_;
};

}  // namespace platform::pdf
