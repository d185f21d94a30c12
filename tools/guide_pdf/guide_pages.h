#pragma once

// Pages of the user guide: A4 with fixed margins and a footer with the page numbers, written
// as a PDF that replaces its target only when it is complete.

#include <QSizeF>
#include <QString>
#include <QTextDocument>

namespace orvo {

// The size of the text area of one page in 96 dpi units, the unit of image sizes in a
// text document.
QSizeF GuideBodySize96();

// Lays `document` out on A4 pages and writes them to `pdf_file` through a temporary file
// beside it. Returns an error text, empty on success; on failure the target is untouched.
QString WriteGuidePdf(QTextDocument& document, const QString& title, const QString& pdf_file);

}  // namespace orvo
