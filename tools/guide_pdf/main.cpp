// orvowave-guide-pdf: the user guide's Markdown as an A4 PDF, rendered by Qt's own Markdown
// reader, so that building the guide needs nothing beyond Qt Gui.
#include <QGuiApplication>
#include <QTextDocument>
#include <cstdio>

#include "guide_document.h"
#include "guide_pages.h"

namespace {

const char* kUsage =
    "usage: orvowave-guide-pdf INPUT.md OUTPUT.pdf\n"
    "  renders the Markdown file on A4 pages with page numbers; images are found relative to\n"
    "  INPUT.md and scaled down to the text width and half a page; OUTPUT.pdf is replaced only\n"
    "  when complete\n"
    "exit code: 0 when the PDF was written, 1 when the input, an image or the output failed,\n"
    "2 for a usage error\n";

int Fail(const QString& why) {
  std::fprintf(stderr, "orvowave-guide-pdf: %s\n", why.toLocal8Bit().constData());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (QByteArray(argv[1]) == "--help" || QByteArray(argv[1]) == "-h")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc != 3) {
    std::fprintf(stderr, "orvowave-guide-pdf: expected an input and an output file\n%s", kUsage);
    return 2;
  }
  // The tool draws no window, so it runs the same with or without a display.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  const QString input = QString::fromLocal8Bit(argv[1]);
  const QString output = QString::fromLocal8Bit(argv[2]);

  // A picture at most fills the text width and half a page, so that text stays beside it.
  QSizeF max_image = orvo::GuideBodySize96();
  max_image.setHeight(max_image.height() / 2);
  QTextDocument document;
  const QString error = orvo::LoadGuideDocument(input, max_image, document);
  if (!error.isEmpty()) return Fail(error);
  const QString written = orvo::WriteGuidePdf(document, orvo::GuideTitle(document), output);
  if (!written.isEmpty()) return Fail(written);
  return 0;
}
