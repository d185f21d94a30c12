#pragma once

// The user guide as a text document: its Markdown read by Qt's own renderer and given the
// guide's fonts, table and code block styles, with every image loaded from beside the file.

#include <QSizeF>
#include <QString>
#include <QTextDocument>

namespace orvo {

// Reads the Markdown file into `document`, resolving image paths against its folder and
// scaling every image down to `max_image_size` (in 96 dpi units) with its aspect kept.
// Returns an error text, empty on success: an unreadable or oversized file, a missing or
// undecodable image, an image that is not a local file.
QString LoadGuideDocument(const QString& markdown_file, QSizeF max_image_size,
                          QTextDocument& document);

// The text of the first level-1 heading, empty when there is none.
QString GuideTitle(const QTextDocument& document);

}  // namespace orvo
