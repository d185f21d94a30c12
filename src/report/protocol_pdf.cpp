#include "report/protocol_pdf.h"

#include <hpdf.h>

#include <QDateTime>
#include <QImage>
#include <QImageReader>
#include <QString>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <stdexcept>

#include "common/platform_files.h"
#include "common/text.h"
#include "report/pdf_safe_text.h"
#include "report/png_stream.h"
#include "report/tabbed_text.h"

namespace orvo {

namespace fs = std::filesystem;

namespace {

// Page geometry in millimetres from the top-left corner of an A4 portrait page.
constexpr double kPointsPerMm = 72.0 / 25.4;
constexpr double kPageWidthMm = 210;
constexpr double kPageHeightMm = 297;
constexpr double kLeftMm = 15;
constexpr double kTextWidthMm = 180;
constexpr double kPageTopMm = 15;
constexpr double kTitleBaseMm = 21;
constexpr double kTextTopMm = 27;
constexpr double kLineStepMm = 3.55;
constexpr double kTextBottomMm = 278;
constexpr double kFooterBaseMm = 289;
constexpr double kPictureHeightMm = 119.5;
constexpr double kPictureGapMm = 10;
constexpr double kCaptionBaseMm = 19;
constexpr double kCaptionToPictureMm = 3;
constexpr size_t kPieceChars = 106;
constexpr size_t kContinuationChars = 104;  // after the two blanks that mark a continued line
// Larger picture files and pictures go the way of the decoder, whose own limits refuse them.
constexpr uint64_t kMaxPictureFileBytes = uint64_t{256} << 20;
constexpr uint64_t kMaxPicturePixels = uint64_t{64} << 20;

// The first error that libharu reports through its handler; later calls are not trusted.
struct TPdfError {
  HPDF_STATUS Code = HPDF_OK;
  HPDF_STATUS Detail = 0;
};

void HPDF_STDCALL RecordPdfError(HPDF_STATUS error_no, HPDF_STATUS detail_no, void* user_data) {
  auto* error = static_cast<TPdfError*>(user_data);
  if (error->Code == HPDF_OK) *error = {error_no, detail_no};
}

// Owns a libharu document; the error record must outlive it, so neither moves.
struct TPdfDocument {
  TPdfError Error;
  HPDF_Doc Doc = nullptr;

  TPdfDocument() : Doc(HPDF_New(RecordPdfError, &Error)) {}
  ~TPdfDocument() {
    if (Doc != nullptr) HPDF_Free(Doc);
  }
  TPdfDocument(const TPdfDocument&) = delete;
  TPdfDocument& operator=(const TPdfDocument&) = delete;

  void ThrowOnError() const {
    if (Doc != nullptr && Error.Code == HPDF_OK) return;
    char text[96];
    std::snprintf(text, sizeof text, "Cannot build the PDF: libharu error 0x%04X (detail %u).",
                  static_cast<unsigned>(Doc == nullptr ? HPDF_FAILD_TO_ALLOC_MEM : Error.Code),
                  static_cast<unsigned>(Error.Detail));
    throw std::runtime_error(text);
  }
};

// The running state of the document: the current page, its number and the text cursor.
struct TPdfPages {
  TPdfDocument& Pdf;
  std::string FooterTitle;  // the title in its ASCII form
  std::string Stamp;        // yyyy-mm-dd hh:nn of the writing
  HPDF_Font Courier = nullptr;
  HPDF_Font Helvetica = nullptr;
  HPDF_Font HelveticaBold = nullptr;
  HPDF_Page Page = nullptr;
  int PageCount = 0;
  double Y = 0;
};

// Writes one line of ASCII text with its baseline at (x, y) millimetres.
void WriteText(TPdfPages& pages, HPDF_Font font, double size_pt, double x_mm, double y_mm,
               const std::string& text) {
  HPDF_Page_BeginText(pages.Page);
  HPDF_Page_SetFontAndSize(pages.Page, font, static_cast<HPDF_REAL>(size_pt));
  HPDF_Page_TextOut(pages.Page, static_cast<HPDF_REAL>(x_mm * kPointsPerMm),
                    static_cast<HPDF_REAL>((kPageHeightMm - y_mm) * kPointsPerMm), text.c_str());
  HPDF_Page_EndText(pages.Page);
  pages.Pdf.ThrowOnError();
}

void NewPage(TPdfPages& pages) {
  pages.Page = HPDF_AddPage(pages.Pdf.Doc);
  pages.Pdf.ThrowOnError();
  HPDF_Page_SetWidth(pages.Page, static_cast<HPDF_REAL>(kPageWidthMm * kPointsPerMm));
  HPDF_Page_SetHeight(pages.Page, static_cast<HPDF_REAL>(kPageHeightMm * kPointsPerMm));
  ++pages.PageCount;
  const HPDF_REAL grey = 96.0f / 255.0f;
  HPDF_Page_SetRGBFill(pages.Page, grey, grey, grey);
  WriteText(
      pages, pages.Helvetica, 7, kLeftMm, kFooterBaseMm,
      pages.FooterTitle + "  -  page " + std::to_string(pages.PageCount) + "  -  " + pages.Stamp);
  HPDF_Page_SetRGBFill(pages.Page, 0, 0, 0);
  pages.Pdf.ThrowOnError();
  pages.Y = kPageTopMm;
}

// The ASCII form of a line with its tabs kept, so that the tables can still be aligned after
// the stand-ins ("Delta", " deg", ...) have changed the widths of their cells.
std::string PdfSafeCells(const std::string& line) {
  std::string safe;
  for (size_t start = 0;;) {
    const size_t tab = line.find('\t', start);
    safe += PdfSafeText(std::string_view(line).substr(start, tab - start));
    if (tab == std::string::npos) return safe;
    safe += '\t';
    start = tab + 1;
  }
}

void WriteLines(TPdfPages& pages, const TStringArray& lines) {
  TStringArray safe_lines;
  safe_lines.reserve(lines.size());
  for (const std::string& line : lines) {
    size_t end = line.size();
    while (end > 0 && static_cast<unsigned char>(line[end - 1]) <= ' ') --end;
    safe_lines.push_back(PdfSafeCells(line.substr(0, end)));
  }
  for (const std::string& safe : AlignTabbedText(safe_lines)) {
    std::vector<std::string> pieces{safe.substr(0, kPieceChars)};
    for (size_t pos = kPieceChars; pos < safe.size(); pos += kContinuationChars) {
      pieces.push_back("  " + safe.substr(pos, kContinuationChars));
    }
    for (const std::string& piece : pieces) {
      if (pages.Y + kLineStepMm > kTextBottomMm) NewPage(pages);
      pages.Y += kLineStepMm;
      WriteText(pages, pages.Courier, 8, kLeftMm, pages.Y, piece);
    }
  }
}

// A picture as the PDF holds it: the PNG stream of its file unchanged when the file is a plain
// RGB PNG (the pictures of a protocol are), else the decoded pixels as 8-bit RGB rows without
// padding, transparent parts laid over white. 0 x 0 when the file cannot be shown.
struct TPdfPicture {
  int Width = 0;
  int Height = 0;
  std::string Deflated;
  std::vector<HPDF_BYTE> Rgb;
};

// Qt's allocation limit keeps a forged size from taking the memory.
TPdfPicture DecodePicture(const fs::path& file) {
  QImageReader reader(QString::fromStdString(file.string()));
  QImage image;
  if (!reader.read(&image) || image.isNull()) return {};
  image = image.convertToFormat(QImage::Format_ARGB32);
  TPdfPicture picture{image.width(), image.height(), {}, {}};
  picture.Rgb.resize(static_cast<size_t>(picture.Width) * picture.Height * 3);
  HPDF_BYTE* out = picture.Rgb.data();
  for (int y = 0; y < picture.Height; ++y) {
    const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = 0; x < picture.Width; ++x) {
      const QRgb p = row[x];
      const int a = qAlpha(p);
      const auto over_white = [a](int c) {
        return static_cast<HPDF_BYTE>((c * a + 255 * (255 - a) + 127) / 255);
      };
      *out++ = over_white(qRed(p));
      *out++ = over_white(qGreen(p));
      *out++ = over_white(qBlue(p));
    }
  }
  return picture;
}

// A file that is not there or not a regular file (a FIFO would block the reading) is no picture.
TPdfPicture ReadPicture(const fs::path& file) {
  if (!InputFileProblem(file).empty()) return {};
  std::string bytes;
  std::string error;
  if (ReadInputFile(file, kMaxPictureFileBytes, bytes, error)) {
    if (std::optional<TPngStream> png = PlainRgbPngStream(bytes, kMaxPicturePixels)) {
      return {png->Width, png->Height, std::move(png->Deflated), {}};
    }
  }
  return DecodePicture(file);
}

// Every picture read on a thread of its own, as the checks of their streams take a few
// milliseconds each; in the order of the files.
std::vector<TPdfPicture> ReadPictures(const std::vector<fs::path>& files) {
  std::vector<std::future<TPdfPicture>> reads;
  reads.reserve(files.size());
  for (const fs::path& file : files) {
    reads.push_back(std::async(std::launch::async, [&file] { return ReadPicture(file); }));
  }
  std::vector<TPdfPicture> pictures;
  pictures.reserve(files.size());
  for (std::future<TPdfPicture>& read : reads) pictures.push_back(read.get());
  return pictures;
}

// libharu writes a stream's /Filter only for the compression it applies itself, so the stream
// that is compressed already names its filter through the object's write hook.
HPDF_STATUS WriteFlateFilter(HPDF_Dict, HPDF_Stream stream) {
  return HPDF_Stream_WriteStr(stream, "/Filter /FlateDecode\012");
}

// An image object holding a PNG stream as it is, made as libharu's own image loaders make
// theirs, since its public calls take raw or JPEG data only. Its /DecodeParms undo the PNG row
// filters.
HPDF_Image PngStreamImage(TPdfDocument& pdf, const TPdfPicture& picture) {
  HPDF_Doc doc = pdf.Doc;
  HPDF_STATUS status = HPDF_OK;
  const auto step = [&status](HPDF_STATUS result) {
    if (status == HPDF_OK) status = result;
  };
  HPDF_Dict image = HPDF_DictStream_New(doc->mmgr, doc->xref);
  HPDF_Dict parms = image != nullptr ? HPDF_Dict_New(doc->mmgr) : nullptr;
  if (parms == nullptr) {
    step(HPDF_GetError(doc) != HPDF_OK ? HPDF_GetError(doc) : HPDF_FAILD_TO_ALLOC_MEM);
  } else {
    image->header.obj_class |= HPDF_OSUBCLASS_XOBJECT;
    image->write_fn = WriteFlateFilter;
    step(HPDF_Dict_AddName(image, "Type", "XObject"));
    step(HPDF_Dict_AddName(image, "Subtype", "Image"));
    step(HPDF_Dict_AddNumber(image, "Width", picture.Width));
    step(HPDF_Dict_AddNumber(image, "Height", picture.Height));
    step(HPDF_Dict_AddName(image, "ColorSpace", "DeviceRGB"));
    step(HPDF_Dict_AddNumber(image, "BitsPerComponent", 8));
    step(HPDF_Dict_AddNumber(parms, "Predictor", 15));
    step(HPDF_Dict_AddNumber(parms, "Colors", 3));
    step(HPDF_Dict_AddNumber(parms, "BitsPerComponent", 8));
    step(HPDF_Dict_AddNumber(parms, "Columns", picture.Width));
    step(HPDF_Dict_Add(image, "DecodeParms", parms));
    step(HPDF_Stream_Write(image->stream,
                           reinterpret_cast<const HPDF_BYTE*>(picture.Deflated.data()),
                           static_cast<HPDF_UINT>(picture.Deflated.size())));
  }
  if (status != HPDF_OK && pdf.Error.Code == HPDF_OK) pdf.Error = {status, 0};
  pdf.ThrowOnError();
  return image;
}

// "MAP" of ".../protocol_MAP.png": the file's name without extension after its last "_".
std::string PictureCaption(const fs::path& file) {
  const std::string stem = file.stem().string();
  const size_t underscore = stem.rfind('_');
  return PdfSafeText(underscore == std::string::npos ? stem : stem.substr(underscore + 1));
}

void WritePictures(TPdfPages& pages, const std::vector<fs::path>& files) {
  const std::vector<TPdfPicture> pictures = ReadPictures(files);
  auto next = pictures.begin();
  int slot = 2;  // as if the page were full, so the first picture starts a new one
  for (const fs::path& file : files) {
    const TPdfPicture& picture = *next++;
    if (picture.Width < 2 || picture.Height < 2) continue;
    double width = kTextWidthMm;
    double height = kTextWidthMm * picture.Height / picture.Width;
    if (height > kPictureHeightMm) {
      height = kPictureHeightMm;
      width = kPictureHeightMm * picture.Width / picture.Height;
    }
    if (slot == 2) {
      NewPage(pages);
      slot = 0;
    }
    const double caption_y = slot * (kPictureHeightMm + kPictureGapMm) + kCaptionBaseMm;
    WriteText(pages, pages.HelveticaBold, 9, kLeftMm, caption_y, PictureCaption(file));
    const HPDF_Image image =
        picture.Rgb.empty()
            ? PngStreamImage(pages.Pdf, picture)
            : HPDF_LoadRawImageFromMem(pages.Pdf.Doc, picture.Rgb.data(), picture.Width,
                                       picture.Height, HPDF_CS_DEVICE_RGB, 8);
    pages.Pdf.ThrowOnError();
    const double left = kLeftMm + (kTextWidthMm - width) / 2;
    const double bottom = caption_y + kCaptionToPictureMm + height;
    HPDF_Page_DrawImage(pages.Page, image, static_cast<HPDF_REAL>(left * kPointsPerMm),
                        static_cast<HPDF_REAL>((kPageHeightMm - bottom) * kPointsPerMm),
                        static_cast<HPDF_REAL>(width * kPointsPerMm),
                        static_cast<HPDF_REAL>(height * kPointsPerMm));
    pages.Pdf.ThrowOnError();
    ++slot;
  }
}

void SetDocumentInfo(TPdfDocument& pdf, const std::string& safe_title, const QDateTime& now) {
  HPDF_SetInfoAttr(pdf.Doc, HPDF_INFO_TITLE, safe_title.c_str());
  HPDF_SetInfoAttr(pdf.Doc, HPDF_INFO_PRODUCER, "OrvoDesk");
  const QDate day = now.date();
  const QTime time = now.time();
  const int offset_min = now.offsetFromUtc() / 60;
  HPDF_Date date{};
  date.year = day.year();
  date.month = day.month();
  date.day = day.day();
  date.hour = time.hour();
  date.minutes = time.minute();
  date.seconds = time.second();
  date.ind = offset_min == 0 ? 'Z' : (offset_min > 0 ? '+' : '-');
  date.off_hour = std::abs(offset_min) / 60;
  date.off_minutes = std::abs(offset_min) % 60;
  HPDF_SetInfoDateAttr(pdf.Doc, HPDF_INFO_CREATION_DATE, date);
  pdf.ThrowOnError();
}

std::string DateStamp(const QDateTime& now) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d", now.date().year(),
                now.date().month(), now.date().day(), now.time().hour(), now.time().minute());
  return text;
}

std::string BuildPdf(const std::string& title, const TStringArray& lines,
                     const std::vector<fs::path>& pictures) {
  TPdfDocument pdf;
  pdf.ThrowOnError();
  HPDF_SetCompressionMode(pdf.Doc, HPDF_COMP_ALL);
  const QDateTime now = QDateTime::currentDateTime();
  TPdfPages pages{pdf, PdfSafeText(title), DateStamp(now)};
  SetDocumentInfo(pdf, pages.FooterTitle, now);
  // WinAnsi rather than the fonts' built-in encoding, which prints "'" and "`" as curly quotes.
  pages.Courier = HPDF_GetFont(pdf.Doc, "Courier", "WinAnsiEncoding");
  pages.Helvetica = HPDF_GetFont(pdf.Doc, "Helvetica", "WinAnsiEncoding");
  pages.HelveticaBold = HPDF_GetFont(pdf.Doc, "Helvetica-Bold", "WinAnsiEncoding");
  pdf.ThrowOnError();

  NewPage(pages);
  WriteText(pages, pages.HelveticaBold, 14, kLeftMm, kTitleBaseMm, pages.FooterTitle);
  pages.Y = kTextTopMm;
  WriteLines(pages, lines);
  WritePictures(pages, pictures);

  HPDF_SaveToStream(pdf.Doc);
  pdf.ThrowOnError();
  HPDF_UINT32 size = HPDF_GetStreamSize(pdf.Doc);
  std::string bytes(size, '\0');
  HPDF_ReadFromStream(pdf.Doc, reinterpret_cast<HPDF_BYTE*>(bytes.data()), &size);
  pdf.ThrowOnError();
  bytes.resize(size);
  return bytes;
}

// The lines of a text file as TStringList reads them: CR LF, LF or CR end a line, a final line
// end adds no empty line, and a UTF-8 byte order mark is dropped.
TStringArray ReadTextLines(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("Cannot open " + file.string() + ": " + std::strerror(errno));
  std::string text;
  char buffer[1 << 16];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) text.append(buffer, in.gcount());
  if (in.bad())
    throw std::runtime_error("Cannot read " + file.string() + ": " + std::strerror(errno));
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
  return SplitTextLines(text);
}

}  // namespace

TPdfWriteResult WriteProtocolPdf(const fs::path& pdf_file, const std::string& title,
                                 const TStringArray& lines, const std::vector<fs::path>& pictures) {
  try {
    const std::string bytes = BuildPdf(title, lines, pictures);
    const fs::path folder = pdf_file.parent_path();
    if (!folder.empty()) fs::create_directories(folder);
    WriteFileAtomically(pdf_file, bytes);
    return {true, ""};
  } catch (const std::exception& e) {
    return {false, e.what()};
  }
}

std::vector<fs::path> ListProtocolPictures(const fs::path& text_file,
                                           std::optional<fs::file_time_type> start) {
  const fs::path folder = text_file.parent_path();
  const std::string prefix = text_file.stem().string() + "_";
  // The 2 seconds cover file systems that store coarse modification times.
  const fs::file_time_type oldest =
      start ? *start - std::chrono::seconds(2) : fs::file_time_type::min();
  std::vector<std::pair<std::string, fs::path>> found;  // lower-case name, path
  std::error_code ec;
  for (fs::directory_iterator it(folder.empty() ? fs::path(".") : folder, ec), end;
       !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() < prefix.size() + 4 || name.compare(0, prefix.size(), prefix) != 0) continue;
    if (AsciiLower(name.substr(name.size() - 4)) != ".png") continue;
    std::error_code entry_ec;
    if (it->is_directory(entry_ec)) continue;
    if (start) {
      const fs::file_time_type modified = it->last_write_time(entry_ec);
      if (entry_ec || modified < oldest) continue;
    }
    found.emplace_back(AsciiLower(name), folder / name);
  }
  std::sort(found.begin(), found.end());
  std::vector<fs::path> pictures;
  pictures.reserve(found.size());
  for (auto& entry : found) pictures.push_back(std::move(entry.second));
  return pictures;
}

TProtocolSaveResult SaveProtocolPdf(const fs::path& file, const std::string& title,
                                    const TProtocolSaveRoutine& save) {
  const fs::path pdf_file = fs::path(file).replace_extension(".pdf");
  const fs::path text_file = fs::path(file).replace_extension(".txt");
  try {
    const fs::file_time_type start = fs::file_time_type::clock::now();
    save(text_file);
    const TStringArray lines = ReadTextLines(text_file);
    const TPdfWriteResult written =
        WriteProtocolPdf(pdf_file, title, lines, ListProtocolPictures(text_file, start));
    if (!written.Ok) return {false, "", written.Error};
    return {true, text_file.string() + " + " + pdf_file.filename().string() + " (+ pictures)", ""};
  } catch (const std::exception& e) {
    return {false, "", e.what()};
  } catch (...) {
    return {false, "", "The protocol could not be saved (unknown error)."};
  }
}

}  // namespace orvo
