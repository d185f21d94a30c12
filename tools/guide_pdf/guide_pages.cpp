#include "guide_pages.h"

#include <QAbstractTextDocumentLayout>
#include <QColor>
#include <QFont>
#include <QMarginsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QSaveFile>
#include <QTextBlock>
#include <QTextCursor>
#include <cmath>

namespace orvo {

namespace {

// A4 in millimetres; the footer sits in the bottom margin.
constexpr double kPageWidthMm = 210;
constexpr double kPageHeightMm = 297;
constexpr double kLeftMm = 22;
constexpr double kRightMm = 20;
constexpr double kTopMm = 20;
constexpr double kBottomMm = 24;
constexpr double kFooterLineMm = 14;  // from the bottom edge of the page
constexpr int kResolutionDpi = 1200;

double DevicePx(double mm) { return mm / 25.4 * kResolutionDpi; }

int PageOf(double y, double page_height) { return static_cast<int>(std::floor(y / page_height)); }

// Whether `block` is a heading at the foot of a page whose text starts only on the next one.
bool HeadingAlone(const QTextBlock& block, double page_height) {
  if (block.blockFormat().headingLevel() == 0 || !block.next().isValid()) return false;
  const QAbstractTextDocumentLayout* layout = block.document()->documentLayout();
  const QRectF heading = layout->blockBoundingRect(block);
  const QRectF next = layout->blockBoundingRect(block.next());
  const QTextLayout* next_lines = block.next().layout();
  const double next_line_bottom =
      next.top() +
      (next_lines->lineCount() > 0 ? next_lines->lineAt(0).rect().bottom() : next.height());
  const int page = PageOf(heading.top(), page_height);
  return heading.top() > page * page_height && PageOf(next_line_bottom, page_height) != page;
}

// Such a heading starts the next page instead. Qt's incremental relayout after a changed block
// format can leave blocks after a table unplaced, so the whole document is laid out again after
// each move; a move shifts only what follows, so one pass in document order settles them all.
void KeepHeadingsWithText(QTextDocument& document) {
  const double page_height = document.pageSize().height();
  for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
    if (!HeadingAlone(block, page_height)) continue;
    QTextBlockFormat format = block.blockFormat();
    format.setPageBreakPolicy(QTextFormat::PageBreak_AlwaysBefore);
    QTextCursor(block).setBlockFormat(format);
    document.markContentsDirty(0, document.characterCount());
  }
}

void DrawFooter(QPainter& painter, const QString& title, int page, int pages) {
  const double left = DevicePx(kLeftMm);
  const double width = DevicePx(kPageWidthMm - kLeftMm - kRightMm);
  const double rule_y = DevicePx(kPageHeightMm - kFooterLineMm);
  painter.save();
  painter.setPen(QPen(QColor(170, 170, 170), DevicePx(0.2)));
  painter.drawLine(QPointF(left, rule_y), QPointF(left + width, rule_y));
  QFont font("Liberation Sans");
  font.setPointSizeF(8);
  painter.setFont(font);
  painter.setPen(QColor(90, 90, 90));
  const QRectF line(left, rule_y + DevicePx(1.5), width, DevicePx(5));
  painter.drawText(line, Qt::AlignLeft | Qt::AlignTop, title);
  painter.drawText(line, Qt::AlignRight | Qt::AlignTop,
                   QString("Page %1 of %2").arg(page).arg(pages));
  painter.restore();
}

}  // namespace

QSizeF GuideBodySize96() {
  return {(kPageWidthMm - kLeftMm - kRightMm) / 25.4 * 96,
          (kPageHeightMm - kTopMm - kBottomMm) / 25.4 * 96};
}

QString WriteGuidePdf(QTextDocument& document, const QString& title, const QString& pdf_file) {
  // QSaveFile writes beside the target and renames only on commit, so a failed run leaves
  // the previous guide in place.
  QSaveFile file(pdf_file);
  if (!file.open(QIODevice::WriteOnly)) {
    return "cannot write " + pdf_file + ": " + file.errorString();
  }
  QPdfWriter writer(&file);
  writer.setResolution(kResolutionDpi);
  writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                   QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter));
  writer.setTitle(title);
  writer.setCreator("orvowave-guide-pdf");

  QPainter painter;
  if (!painter.begin(&writer)) {
    file.cancelWriting();
    return "cannot write " + pdf_file + ": the PDF could not be started";
  }
  // Screenshots are mostly text and lines: JPEG would blur them.
  painter.setRenderHint(QPainter::LosslessImageRendering);
  document.documentLayout()->setPaintDevice(&writer);
  const QSizeF body(DevicePx(kPageWidthMm - kLeftMm - kRightMm),
                    DevicePx(kPageHeightMm - kTopMm - kBottomMm));
  document.setPageSize(body);
  KeepHeadingsWithText(document);

  const int pages = document.pageCount();
  for (int page = 0; page < pages; ++page) {
    if (page > 0) writer.newPage();
    painter.save();
    painter.translate(DevicePx(kLeftMm), DevicePx(kTopMm) - page * body.height());
    QAbstractTextDocumentLayout::PaintContext context;
    // The clip ends a hair above the next page, where the first line of that page starts.
    context.clip = QRectF(0, page * body.height(), body.width(), body.height() - 2);
    painter.setClipRect(context.clip);
    document.documentLayout()->draw(&painter, context);
    painter.restore();
    DrawFooter(painter, title, page + 1, pages);
  }
  painter.end();
  if (!file.commit()) return "cannot write " + pdf_file + ": " + file.errorString();
  return {};
}

}  // namespace orvo
