/*
 * Turns a Markdown file into a styled QTextDocument whose images are already decoded.
 * LoadGuideDocument checks and reads the file, lets Qt parse it, and then changes the formats in
 * place: headings and code lines first, then tables, then images. The styling has to follow
 * setMarkdown, which replaces the whole content. Errors come back as texts, with an empty one for
 * success, and an image error leaves the document already filled and partly styled. GuideTitle
 * looks at the parsed heading levels, so it finds a title only after loading.
 */
#include "guide_document.h"

#include <QColor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QFontDatabase>
#include <QImage>
#include <QImageReader>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextFrame>
#include <QTextTable>
#include <QUrl>
#include <algorithm>
#include <vector>

namespace orvo {

namespace {

// A guide is a few hundred kilobytes; anything far larger is not one.
constexpr qint64 kMaxMarkdownBytes = 8 << 20;

constexpr double kBodyPointSize = 10.0;
constexpr double kCodePointSize = 8.5;

// An image takes up one character of the document. Position is where its fragment starts, and
// Format is a copy that has to be set back on that character to take effect.
struct TImageUse {
  int Position;
  QTextImageFormat Format;
};

// Where an image named in the Markdown lies, or empty when the name is not a local file.
QString ImagePath(const QString& name, const QDir& folder) {
  const QUrl url(name);
  if (url.isLocalFile()) return url.toLocalFile();
  if (!url.scheme().isEmpty() && url.scheme().size() > 1) return {};  // "C:" is a drive
  // An absolute name is kept and a relative one is joined to the folder: "img/../a.png" beside
  // /docs/guide.md becomes /docs/a.png.
  return QDir::cleanPath(folder.absoluteFilePath(name));
}

// Works in two passes, because setting a character format rebuilds the fragments that the first
// loop iterates over. Only formats change, so the positions collected stay right. The first image
// that fails ends the work with its error text.
QString LoadImages(QTextDocument& document, const QDir& folder, QSizeF max_size) {
  std::vector<TImageUse> uses;
  for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      const QTextFragment fragment = it.fragment();
      if (fragment.charFormat().isImageFormat()) {
        uses.push_back({fragment.position(), fragment.charFormat().toImageFormat()});
      }
    }
  }
  for (TImageUse& use : uses) {
    const QString name = use.Format.name();
    const QString path = ImagePath(name, folder);
    if (path.isEmpty()) return "image " + name + " is not a local file";
    if (!QFileInfo(path).isFile()) return "image not found: " + name + " (" + path + ")";
    QImageReader reader(path);
    const QImage image = reader.read();
    if (image.isNull()) return "cannot read the image " + path + ": " + reader.errorString();
    // The key is the name as the Markdown spells it, not the resolved path, because the layout
    // looks the picture up by the name in its format.
    document.addResource(QTextDocument::ImageResource, QUrl(name), image);

    // The 1.0 keeps small pictures at their own size. With a limit of 600 x 450, an image of 1200
    // x 600 gives ratios 0.5 and 0.75, so it is drawn at 600 x 300.
    const double scale =
        std::min({1.0, max_size.width() / image.width(), max_size.height() / image.height()});
    use.Format.setWidth(image.width() * scale);
    use.Format.setHeight(image.height() * scale);
    QTextCursor cursor(&document);
    cursor.setPosition(use.Position);
    cursor.setPosition(use.Position + 1, QTextCursor::KeepAnchor);
    cursor.setCharFormat(use.Format);
    // A picture standing alone in its paragraph is centred like a figure.
    if (cursor.block().length() == 2) {
      // A block's length includes its separator, so 2 means the image character and nothing else.
      QTextBlockFormat centred = cursor.blockFormat();
      centred.setAlignment(Qt::AlignHCenter);
      cursor.setBlockFormat(centred);
    }
  }
  return {};
}

// Asks whether the property is there, not what it holds, so a code block that names no language
// counts too. The validity test lets callers pass previous() or next() at either end of the
// document.
bool IsCode(const QTextBlock& block) {
  return block.isValid() && block.blockFormat().hasProperty(QTextFormat::BlockCodeLanguage);
}

void StyleHeadingsAndCode(QTextDocument& document) {
  QFont code_font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  code_font.setPointSizeF(kCodePointSize);
  QTextCharFormat code_chars;
  code_chars.setFont(code_font, QTextCharFormat::FontPropertiesAll);
  for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
    QTextCursor cursor(block);
    QTextBlockFormat format = block.blockFormat();
    if (const int level = format.headingLevel(); level > 0) {
      // Level 1 gets 0 above and 10 below, level 2 gets 16 and 4, deeper levels 10 and 4.
      format.setTopMargin(level == 1 ? 0 : level == 2 ? 16 : 10);
      format.setBottomMargin(level == 1 ? 10 : 4);
      cursor.setBlockFormat(format);
    } else if (IsCode(block)) {
      // A code block is one text block per line: the run gets the spacing, and long lines
      // wrap rather than run off the page.
      format.setNonBreakableLines(false);
      format.setBackground(QColor(244, 244, 244));
      format.setLeftMargin(8);
      // In a run of three code lines the top margins are 6, 0, 0 and the bottom ones 0, 0, 6, so
      // no gap splits the run.
      format.setTopMargin(IsCode(block.previous()) ? 0 : 6);
      format.setBottomMargin(IsCode(block.next()) ? 0 : 6);
      cursor.setBlockFormat(format);
      // The length counts the block separator, hence the 1 taken off; an empty code line selects
      // nothing.
      cursor.setPosition(block.position() + block.length() - 1, QTextCursor::KeepAnchor);
      cursor.mergeCharFormat(code_chars);
    }
  }
}

// childFrames() gives direct children only, so the recursion is what reaches tables nested in
// other frames or in table cells.
void StyleTables(QTextFrame* frame) {
  for (QTextFrame* child : frame->childFrames()) {
    if (auto* table = qobject_cast<QTextTable*>(child)) {
      QTextTableFormat format = table->format();
      format.setBorder(0.5);
      format.setBorderStyle(QTextFrameFormat::BorderStyle_Solid);
      format.setBorderBrush(QColor(150, 150, 150));
      format.setCellSpacing(0);
      format.setTopMargin(4);
      format.setBottomMargin(6);
      format.setCellPadding(3);
      // Qt repeats header rows on each page that a long table continues on.
      format.setHeaderRowCount(1);
      format.setWidth(QTextLength(QTextLength::PercentageLength, 100));
      table->setFormat(format);
      for (int column = 0; column < table->columns(); ++column) {
        QTextTableCell cell = table->cellAt(0, column);
        QTextCharFormat header = cell.format();
        header.setBackground(QColor(230, 234, 240));
        cell.setFormat(header);
      }
    }
    StyleTables(child);
  }
}

}  // namespace

QString LoadGuideDocument(const QString& markdown_file, QSizeF max_image_size,
                          QTextDocument& document) {
  QFile file(markdown_file);
  if (!QFileInfo(markdown_file).isFile()) return "input not found: " + markdown_file;
  if (file.size() > kMaxMarkdownBytes) return "input too large: " + markdown_file;
  if (!file.open(QIODevice::ReadOnly)) {
    return "cannot read " + markdown_file + ": " + file.errorString();
  }
  const QString markdown = QString::fromUtf8(file.readAll());
  // readAll() returns whatever it got and reports no failure itself, so a read that broke off
  // shows only in the file's error state.
  if (file.error() != QFileDevice::NoError) {
    return "cannot read " + markdown_file + ": " + file.errorString();
  }

  document.setDefaultFont(QFont("Liberation Sans", kBodyPointSize));
  // The page margins are added when the pages are painted; a document margin would come on top of
  // them.
  document.setDocumentMargin(0);
  document.setMarkdown(markdown);
  StyleHeadingsAndCode(document);
  StyleTables(document.rootFrame());
  return LoadImages(document, QFileInfo(markdown_file).absoluteDir(), max_image_size);
}

// Takes the first level-1 heading in document order, even when other text stands before it.
QString GuideTitle(const QTextDocument& document) {
  for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
    if (block.blockFormat().headingLevel() == 1) return block.text().trimmed();
  }
  return {};
}

}  // namespace orvo
