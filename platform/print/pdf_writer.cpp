/*
 * Turns lines of text placed on pages into a PDF file written front to back, without seeking.
 * PageContent gathers one page's operators; EndPage numbers the page's two objects and passes it
 * on to be deflated, here or by the PageDeflater's workers, and WritePage puts it out. All bytes
 * go through Emit into one buffer, so offset_ plus the buffer's size is the position of the next
 * byte, which BeginObject records. Each font's codes are gathered over all pages, so fonts, page
 * tree and cross-reference table have to wait for Finish, the last call.
 */
#include "platform/print/pdf_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <ctime>
#include <optional>
#include <system_error>

#include "platform/errors.h"
#include "platform/print/page_deflater.h"
#include "platform/print/pdf_syntax.h"

#if defined(__x86_64__)
#include <cpuid.h>
#include <tmmintrin.h>
#endif

namespace platform::pdf {
namespace {

// Object numbers fixed in every document.
constexpr std::uint32_t CATALOG = 1;
// Finish spells some of these numbers out in its strings ("/Resources 3 0 R", "/Root 1 0 R"), so
// the two must change together. Numbers handed out by NewObject and SlotFor must start above them.
constexpr std::uint32_t PAGES = 2;
constexpr std::uint32_t RESOURCES = 3;
constexpr std::uint32_t INFO = 4;

constexpr std::size_t WRITE_CHUNK = 256 * 1024;
// Deflate level of the embedded font programs.
constexpr int FONT_LEVEL = 6;

// Adds the code `c`, not in the set yet.
void MarkNew(CodeSet& set, unsigned char c) {
  set.used[c] = true;
  // The table has a row for each low nibble and a bit for each high one: 'A' (0x41) clears bit 4
  // of row 1. Codes from 128 up have no place in it and live in `used` alone.
  if (c < 128) set.unusedLow[c & 15] &= static_cast<std::uint8_t>(~(1u << (c >> 4)));
}

void MarkEach(CodeSet& set, const unsigned char* p, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char c = p[i];
    if (set.used[c]) [[likely]]
      continue;
    MarkNew(set, c);
  }
}

#if defined(__x86_64__)
// Sixteen bytes at a time: each byte's low four bits pick its row of the
// table, its high four bits the bit in that row; any byte left set, or any
// byte at or above 128, sends those sixteen to the byte-wise way.
__attribute__((target("ssse3"))) void MarkCodesSsse3(CodeSet& set, const unsigned char* p, std::size_t n) {
  // These instructions fault on a processor without SSSE3, so HaveSsse3 must have said yes before
  // the call.
  const __m128i nibble = _mm_set1_epi8(0x0F);
  const __m128i bitOf = _mm_setr_epi8(1, 2, 4, 8, 16, 32, 64, static_cast<char>(128), 0, 0, 0, 0, 0, 0, 0, 0);
  __m128i table = _mm_loadu_si128(reinterpret_cast<const __m128i*>(set.unusedLow.data()));
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const __m128i row = _mm_shuffle_epi8(table, _mm_and_si128(v, nibble));
    // The shift works on 16-bit lanes and drags in bits of the neighbouring byte, which the mask
    // removes. 'A' looks up row 1 and bit 16.
    const __m128i bit = _mm_shuffle_epi8(bitOf, _mm_and_si128(_mm_srli_epi16(v, 4), nibble));
    const __m128i unused = _mm_and_si128(row, bit);
    // High nibbles from 8 up get a zero bit and would pass as used, so the top bits of `v` are
    // checked as well. The block is skipped when all sixteen bytes are below 128 and already
    // marked.
    if ((_mm_movemask_epi8(_mm_cmpeq_epi8(unused, _mm_setzero_si128())) & ~_mm_movemask_epi8(v) & 0xFFFF) ==
        0xFFFF) [[likely]]
      continue;
    MarkEach(set, p + i, 16);
    // MarkEach has cleared bits in the set; with the old copy the same codes would take the slow
    // way again in every later block.
    table = _mm_loadu_si128(reinterpret_cast<const __m128i*>(set.unusedLow.data()));
  }
  MarkEach(set, p + i, n - i);
}

bool HaveSsse3() {
  // One question to the processor, when the first line is drawn: the
  // compiler's own feature check would link a start-up routine that asks it
  // a dozen (each a trip to the hypervisor in a virtual machine) in every
  // job, text or not.
  static const bool have = [] {
    unsigned a = 0, b = 0, c = 0, d = 0;
    return __get_cpuid(1, &a, &b, &c, &d) != 0 && (c & bit_SSSE3) != 0;
  }();
  return have;
}
#endif

}  // namespace

void MarkCodes(CodeSet& set, std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
#if defined(__x86_64__)
  if (HaveSsse3()) {
    MarkCodesSsse3(set, p, text.size());
    return;
  }
#endif
  MarkEach(set, p, text.size());
}

// Delegates with an empty openFile and sets the descriptor's opener afterwards; Open looks at that
// one first, so the empty function is not called.
PdfWriter::PdfWriter(const PageGeometry& geometry, std::function<int()> openDescriptor, std::string title,
                     int level, int workers)
    : PdfWriter(geometry, std::function<std::string()>(), std::move(title), level, workers) {
  openDescriptor_ = std::move(openDescriptor);
}

PageContent::PageContent(const PageGeometry& geometry) : paperHeight_(geometry.paperHeight) {
  // The printable rectangle clips every page, as a printer's paper edge does.
  const double x = geometry.printableLeft;
  // The geometry measures down from the top edge, PDF up from the bottom: with a height of 792, a
  // top margin of 18 and a printable height of 756, the rectangle starts at y = 18.
  const double y = geometry.paperHeight - geometry.printableTop - geometry.printableHeight;
  clip_ = "q\n";
  PutNumber(clip_, x);
  clip_ += ' ';
  PutNumber(clip_, y);
  clip_ += ' ';
  PutNumber(clip_, geometry.printableWidth);
  clip_ += ' ';
  PutNumber(clip_, geometry.printableHeight);
  clip_ += " re W n\nBT\n";
  content_.reserve(64 * 1024);
}

// Only notes the wanted state; Text writes the operators when the next line needs them. `codes` is
// kept as a pointer and must outlive the drawing, which the heap-held FontSlots see to.
void PageContent::SetFont(int index, CodeSet* codes, double size, double leading, bool emboldened) {
  font_ = index;
  codes_ = codes;
  size_ = size;
  leading_ = leading;
  bold_ = emboldened;
}

// Content operators, one each. They write to the page content and keep the
// text state the page has set, so that an unchanged state costs nothing.

void PageContent::PutFontOp() {
  PutName(content_, "F");
  // Font names count from 1, as in the resource dictionary that Finish writes: index 0 is F1.
  PutInt(content_, static_cast<std::uint64_t>(font_ + 1));
  content_ += ' ';
  PutNumber(content_, size_, 3);
  content_ += " Tf\n";
  pageFont_ = font_;
  pageSize_ = size_;
}

void PageContent::PutLeadingOp() {
  PutNumber(content_, leading_, 4);
  content_ += " TL\n";
  pageLeading_ = leading_;
}

void PageContent::PutRenderModeOp() {
  // Emboldening: fill and stroke the outlines with a line of 1/30 em.
  if (bold_) {
    content_ += "2 Tr ";
    PutNumber(content_, size_ / 30.0, 3);
    content_ += " w\n";
  } else {
    content_ += "0 Tr\n";
  }
  pageBold_ = bold_;
}

void PageContent::PutMatrixOp(double x, double y) {
  content_ += "1 0 0 1 ";
  PutNumber(content_, x);
  content_ += ' ';
  PutNumber(content_, y);
  content_ += " Tm ";
}

// Returns whether anything was drawn. A refused line (no font, empty or all blanks) leaves the
// page, its ink and the font's codes untouched.
bool PageContent::Text(double x, double y, std::string_view text) {
  if (font_ < 0) return false;
  // A line of blanks draws nothing.
  if (text.find_first_not_of(' ') == std::string_view::npos) return false;
  // The clip and the BT that opens the text are put in at the first drawn line; Finished closes
  // both with ET and Q.
  if (!inText_) {
    content_ = clip_;
    inText_ = true;
  }
  if (font_ != pageFont_ || size_ != pageSize_) PutFontOp();
  // The leading has to be set before the line is shown, as the ' operator moves down by it.
  if (leading_ != pageLeading_) PutLeadingOp();
  if (bold_ != pageBold_) PutRenderModeOp();
  // A line right below the last one at the same x moves there by itself.
  const double py = paperHeight_ - y;
  // With a paper height of 792 and a leading of 12, lines at y = 72 and 84 lie at 720 and 708: the
  // difference is the leading, so ' replaces a whole matrix. The first line of a page has no
  // predecessor and takes the matrix.
  const bool nextLine = havePos_ && std::fabs(x - lastX_) < 1e-6 && std::fabs(lastY_ - py - leading_) < 1e-6;
  if (!nextLine) PutMatrixOp(x, py);
  PutShowText(content_, text, nextLine);
  MarkCodes(*codes_, text);

  havePos_ = true;
  lastX_ = x;
  lastY_ = py;
  ink_ = true;
  return true;
}

// Appends the closing operators at each call, so it is called once a page, with Clear before the
// next text.
const std::string& PageContent::Finished() {
  content_ += "ET\nQ\n";
  return content_;
}

// Each page's stream starts from the default text state, so the values noted for the last page are
// void: -1 matches no real font or size and makes the next Text write them. The font chosen with
// SetFont stays in force.
void PageContent::Clear() {
  content_.clear();
  ink_ = false;
  inText_ = false;
  pageFont_ = -1;
  pageSize_ = -1;
  pageLeading_ = -1;
  pageBold_ = false;
  havePos_ = false;
}

// The level is held to 1 to 12 and a negative worker count becomes 0, which means that pages are
// deflated on the calling thread.
PdfWriter::PdfWriter(const PageGeometry& geometry, std::function<std::string()> openFile, std::string title,
                     int level, int workers)
    : geometry_(geometry),
      openFile_(std::move(openFile)),
      title_(std::move(title)),
      level_(level < 1    ? 1
             : level > 12 ? 12
                          : level),
      workers_(workers < 0 ? 0 : workers),
      page_(geometry) {
  out_.reserve(WRITE_CHUNK + 64 * 1024);
}

PdfWriter::~PdfWriter() {
  deflater_.reset();  // the workers stop before the file closes
  // Still open only when Finish did not get as far as closing it; what is buffered then is not
  // written.
  if (fd_ >= 0) ::close(fd_);
}

// Finds or makes the slot of a face. A new one reserves three numbers in a row: the font, its
// descriptor (+1) and its program (+2), which WriteFont relies on. Slots are held by pointer, so
// the codes given to the page stay in place while the list grows.
PdfWriter::FontSlot& PdfWriter::SlotFor(const FontFace* face) {
  for (auto& f : fonts_)
    if (f->face == face) return *f;
  auto slot = std::make_unique<FontSlot>();
  slot->face = face;
  slot->index = static_cast<int>(fonts_.size());
  slot->object = nextObject_;
  nextObject_ += 3;
  fonts_.push_back(std::move(slot));
  return *fonts_.back();
}

void PdfWriter::SetFont(const FontFace* face, double size, double leading, bool emboldened) {
  if (face == nullptr) {
    // Index -1 makes Text draw nothing until a face is set.
    page_.SetFont(-1, nullptr, size, leading, emboldened);
    return;
  }
  FontSlot& slot = SlotFor(face);
  page_.SetFont(slot.index, &slot.codes, size, leading, emboldened);
}

int PdfWriter::FontIndex(const FontFace* face) { return SlotFor(face).index; }

// Merges the codes of a page built elsewhere into the font's own, so that the embedded subset
// covers them. An index outside the list, such as -1 for no font, is ignored.
void PdfWriter::AddCodes(int fontIndex, const CodeSet& codes) {
  if (fontIndex < 0 || static_cast<std::size_t>(fontIndex) >= fonts_.size()) return;
  CodeSet& into = fonts_[static_cast<std::size_t>(fontIndex)]->codes;
  for (int c = 0; c < 256; ++c)
    if (codes.used[c] && !into.used[c]) MarkNew(into, static_cast<unsigned char>(c));
}

bool PdfWriter::Text(double x, double y, std::string_view text) { return page_.Text(x, y, text); }

void PdfWriter::Open() {
  if (openDescriptor_) {
    fd_ = openDescriptor_();
    if (fd_ < 0) RaiseError(ERR_PRINTER);
  } else {
    const std::string path = openFile_();
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd_ < 0) RaiseErrno(errno);
  }
  offset_ = 0;
  // The second line holds bytes above 127, the usual sign to file tools that the content is
  // binary.
  Emit("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n");
}

void PdfWriter::Emit(std::string_view bytes) {
  out_.append(bytes);
  if (out_.size() >= WRITE_CHUNK) FlushOut();
}

void PdfWriter::FlushOut() {
  const char* p = out_.data();
  std::size_t left = out_.size();
  while (left > 0) {
    const ssize_t n = ::write(fd_, p, left);
    if (n < 0) {
      // A write may be interrupted or take only part of the bytes; the loop goes on with the rest.
      // On a real error the buffer is dropped, and errno is saved first because later calls may
      // change it.
      if (errno == EINTR) continue;
      const int err = errno;
      out_.clear();
      RaiseErrno(err);
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  offset_ += out_.size();
  out_.clear();
}

std::uint32_t PdfWriter::NewObject() { return nextObject_++; }

void PdfWriter::BeginObject(std::uint32_t number) {
  // Taken before the head is emitted, since the table must point at the object's number.
  offsets_.Set(number, offset_ + out_.size());
  std::string head;
  PutObjectStart(head, number);
  Emit(head);
}

void PdfWriter::WriteStream(std::uint32_t number, std::string_view packed, std::string_view extraDict,
                            bool deflated) {
  BeginObject(number);
  std::string dict;
  // The length counts the packed bytes alone; the line end that opens STREAM_END is not part of
  // it.
  PutStreamStart(dict, packed.size(), extraDict, deflated);
  Emit(dict);
  Emit(packed);
  Emit(STREAM_END);
}

void PdfWriter::WritePage(std::uint32_t contents, std::uint32_t page, std::string_view packed,
                          bool deflated) {
  WriteStream(contents, packed, {}, deflated);
  BeginObject(page);
  // The page has no MediaBox or Resources of its own and inherits both from the page tree's root,
  // written in Finish.
  std::string dict = "<< /Type /Page /Parent ";
  PutRef(dict, PAGES);
  dict += " /Contents ";
  PutRef(dict, contents);
  dict += " >>\nendobj\n";
  Emit(dict);
}

bool PdfWriter::WriteOldestPage(bool wait) {
  PageDeflater::Slot* slot = deflater_->Oldest(wait, PageCompressor());
  if (!slot) return false;
  if (slot->failed) RaiseError(ERR_OUT_OF_MEMORY);
  // The view points into the slot's buffer, so the slot is released only after its bytes have been
  // copied out.
  WritePage(slot->contents, slot->page, std::string_view(slot->packed.data(), slot->packedSize));
  deflater_->Release();
  return true;
}

void PdfWriter::WriteDeflatedPages(bool wait) {
  while (WriteOldestPage(wait)) {
  }
}

void PdfWriter::NumberPage(std::uint32_t page) {
  // Pages are kept as runs with numbers two apart. Pages 6, 8 and 10 are {6, 3} and 12 would
  // extend it; a new font in between takes 11 to 13, so the next page is 15 and starts a run. The
  // order of calls here is the order of the pages.
  if (!pages_.empty() && pages_.back().first + 2 * pages_.back().count == page)
    ++pages_.back().count;
  else
    pages_.push_back({page, 1});
  ++pageCount_;
}

void PdfWriter::EndPage() {
  // A page without ink is dropped: it gets no objects and does not cause the file to be opened.
  if (page_.Ink()) {
    if (!Started()) Open();
    const std::string& content = page_.Finished();
    const std::uint32_t contents = NewObject();
    const std::uint32_t page = NewObject();
    // The first page waits until a second one comes or Finish finds it to be the only one, since
    // that decides whether it is deflated.
    if (pageCount_ == 0) {
      firstPage_ = WaitingPage{content, contents, page};
    } else {
      WriteFirstPage(false);
      WriteOrHandOver(content, contents, page);
    }
    NumberPage(page);
  }
  page_.Clear();
}

// Workers start only after PAGES_BEFORE_WORKERS earlier pages; until then, or when threads cannot
// be had, the page is deflated on the spot.
void PdfWriter::WriteOrHandOver(const std::string& content, std::uint32_t contents, std::uint32_t page) {
  if (!deflater_ && workers_ > 0 && pageCount_ >= PAGES_BEFORE_WORKERS) {
    try {
      deflater_ = std::make_unique<PageDeflater>(workers_, level_);
    } catch (const std::system_error&) {
      workers_ = 0;  // no threads to be had: deflate here
    }
  }
  if (!deflater_) {
    DeflateAndWritePage(content, contents, page);
    return;
  }
  // A full ring waits for its oldest page only; whatever else is ready is
  // written after the hand-over below.
  if (deflater_->Full()) WriteOldestPage(true);
  deflater_->Submit(content, contents, page);
  WriteDeflatedPages(false);
}

void PdfWriter::DeflateAndWritePage(std::string_view content, std::uint32_t contents, std::uint32_t page) {
  const std::size_t size = Deflate(PageCompressor(), content, packed_);
  if (size == 0) RaiseError(ERR_OUT_OF_MEMORY);
  WritePage(contents, page, std::string_view(packed_.data(), size));
}

void PdfWriter::WriteFirstPage(bool only) {
  if (!firstPage_) return;
  // Taken out of the member before writing, so an error on the way cannot lead to its being
  // written twice.
  const WaitingPage first = std::move(*firstPage_);
  firstPage_.reset();
  if (only)
    WritePage(first.contents, first.page, first.content, false);
  else
    DeflateAndWritePage(first.content, first.contents, first.page);
}

libdeflate_compressor* PdfWriter::PageCompressor() {
  if (!pageCompressor_) pageCompressor_ = NewCompressor(level_);
  return pageCompressor_.get();
}

// Takes a page whose content is already deflated. Its place is set by this call, so a page still
// being drawn, not yet ended, comes after it.
void PdfWriter::AddDeflatedPage(std::string_view packed) {
  if (!Started()) Open();
  WriteFirstPage(false);
  // After every page handed over before it.
  if (deflater_) WriteDeflatedPages(true);
  const std::uint32_t contents = NewObject();
  const std::uint32_t page = NewObject();
  WritePage(contents, page, packed);
  NumberPage(page);
}

void PdfWriter::WriteFont(const FontSlot& slot) {
  const FontFace& f = *slot.face;
  // The font program, deflated: as kept from an earlier document for the
  // same face and codes, else made and deflated now (and kept when a subset).
  bool subset = true;
  // Only subsets are kept, so a stream found here is one, and `subset` stays true for the name
  // below.
  std::optional<FontStream> stream = KeptFontStream(f, slot.codes.used, FONT_LEVEL);
  if (!stream) {
    const std::string program = FontProgram(f, slot.codes.used, subset);
    if (!compressor_) compressor_ = NewCompressor(FONT_LEVEL);
    const std::size_t size = Deflate(compressor_.get(), program, packed_);
    if (size == 0) RaiseError(ERR_OUT_OF_MEMORY);
    stream = FontStream{std::string(packed_.data(), size), program.size()};
    if (subset) KeepFontStream(f, slot.codes.used, FONT_LEVEL, *stream);
  }

  std::string name;
  if (subset) {
    // The subset tag: six capitals from a hash of the face and its glyphs.
    std::uint64_t h = 1469598103934665603ULL;
    // The tag depends on the face's name and codes alone, so the same subset gets the same tag in
    // every document.
    auto mix = [&h](unsigned char b) { h = (h ^ b) * 1099511628211ULL; };
    for (char c : f.postScriptName) mix(static_cast<unsigned char>(c));
    for (int c = 0; c < 256; ++c) mix(slot.codes.used[c] ? 1 : 0);
    for (int i = 0; i < 6; ++i) {
      name += static_cast<char>('A' + h % 26);
      h /= 26;
    }
    name += '+';
  }
  name += f.postScriptName;

  std::string extra = " /Length1 ";
  PutInt(extra, stream->length);
  WriteStream(slot.object + 2, stream->deflated, extra);

  // Descriptor values are in thousandths of an em: at 2048 units, an ascender of 1705 is written
  // as 833. The widths further down are not scaled, so the face must hold them in thousandths
  // already.
  const double em = 1000.0 / f.unitsPerEm;
  int flags = 32;  // nonsymbolic: the codes are WinAnsiEncoding
  if (f.fixedPitch) flags |= 1;
  if (f.italic) flags |= 64;
  std::string d = "<< /Type /FontDescriptor /FontName ";
  PutName(d, name);
  d += " /Flags ";
  PutInt(d, static_cast<std::uint64_t>(flags));
  d += " /FontBBox [";
  for (int i = 0; i < 4; ++i) {
    PutNumber(d, f.bbox[i] * em, 0);
    d += i < 3 ? " " : "]";
  }
  d += " /ItalicAngle ";
  PutNumber(d, f.italicAngle);
  d += " /Ascent ";
  PutNumber(d, f.ascender * em, 0);
  d += " /Descent ";
  PutNumber(d, f.descender * em, 0);
  d += " /CapHeight ";
  PutNumber(d, f.capHeight * em, 0);
  d += f.bold ? " /StemV 120" : " /StemV 80";
  d += " /FontFile2 ";
  PutRef(d, slot.object + 2);
  d += " >>\nendobj\n";
  BeginObject(slot.object + 1);
  Emit(d);

  std::string fd = "<< /Type /Font /Subtype /TrueType /BaseFont ";
  PutName(fd, name);
  fd += " /FirstChar 32 /LastChar 255 /Widths [";
  for (int c = 32; c < 256; ++c) {
    PutNumber(fd, f.widths[c], 1);
    fd += c < 255 ? ((c & 15) == 15 ? "\n" : " ") : "]";
  }
  fd += "\n/Encoding /WinAnsiEncoding /FontDescriptor ";
  PutRef(fd, slot.object + 1);
  fd += " >>\nendobj\n";
  BeginObject(slot.object);
  Emit(fd);
}

// Ends the last page and writes all that depends on the whole document. Nothing may be numbered
// after the table's size is taken from nextObject_, and each number given out must have been
// written by then, or its entry would hold offset 0.
void PdfWriter::Finish() {
  EndPage();
  if (!Started()) return;
  // Still waiting means a document of one page, which goes out without compression.
  WriteFirstPage(true);
  if (deflater_) {
    WriteDeflatedPages(true);
    deflater_.reset();
  }
  // After the last page only, when each font's codes are complete.
  for (const auto& slot : fonts_) WriteFont(*slot);

  std::string s = "<< /Font <<";
  for (std::size_t i = 0; i < fonts_.size(); ++i) {
    s += ' ';
    PutName(s, "F");
    PutInt(s, i + 1);
    s += ' ';
    PutRef(s, fonts_[i]->object);
  }
  s += " >> /ProcSet [/PDF /Text] >>\nendobj\n";
  BeginObject(RESOURCES);
  Emit(s);

  BeginObject(PAGES);
  s = "<< /Type /Pages /MediaBox [0 0 ";
  PutNumber(s, geometry_.paperWidth);
  s += ' ';
  PutNumber(s, geometry_.paperHeight);
  s += "] /Resources 3 0 R /Count ";
  PutInt(s, pageCount_);
  s += "\n/Kids [";
  Emit(s);
  std::size_t i = 0;
  // Expands each run back into references, a line for every ten.
  for (const PageRun& run : pages_) {
    for (std::uint32_t k = 0; k < run.count; ++k, ++i) {
      s.clear();
      PutRef(s, run.first + 2 * k);
      s += (i % 10 == 9) ? '\n' : ' ';
      Emit(s);
    }
  }
  Emit("] >>\nendobj\n");

  BeginObject(CATALOG);
  Emit("<< /Type /Catalog /Pages 2 0 R >>\nendobj\n");

  BeginObject(INFO);
  s = "<< /Producer (Quodex)";
  if (!title_.empty()) {
    s += " /Title ";
    PutTextString(s, title_);
  }
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  if (gmtime_r(&now, &tm)) {
    char date[32];
    std::strftime(date, sizeof date, "(D:%Y%m%d%H%M%SZ)", &tm);
    s += " /CreationDate ";
    s += date;
  }
  s += " >>\nendobj\n";
  Emit(s);

  // Where the table will start, counting bytes still in the buffer; it must be taken before the
  // table is emitted.
  const std::uint64_t xref = offset_ + out_.size();
  const std::uint32_t count = nextObject_;
  s.clear();
  PutXrefStart(s, count);
  Emit(s);
  for (std::uint32_t i = 1; i < count; ++i) {
    s.clear();
    PutXrefEntry(s, offsets_.Get(i));
    Emit(s);
  }
  s = "trailer\n<< /Size ";
  PutInt(s, count);
  s += " /Root 1 0 R /Info 4 0 R >>\nstartxref\n";
  PutInt(s, xref);
  s += "\n%%EOF\n";
  Emit(s);
  FlushOut();
  const int fd = fd_;
  // Given up before the close, so that the destructor does not close it a second time when an
  // error is raised.
  fd_ = -1;
  if (::close(fd) != 0 && errno != EINTR) RaiseErrno(errno);
}

}  // namespace platform::pdf
