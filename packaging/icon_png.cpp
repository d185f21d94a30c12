// orvowave-icon-png FOLDER NAME: the program icon in every size the window holds, as
// FOLDER/<size>x<size>/apps/NAME.png, the layout of the hicolor icon theme. The icons come from
// the window's own drawing code, so the menu shows the picture the window does.

#include <QDir>
#include <QImage>
#include <QString>
#include <cstdio>

#include "gui/program_icon.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: orvowave-icon-png FOLDER NAME\n", stderr);
    return 2;
  }
  const QString folder = QString::fromLocal8Bit(argv[1]);
  const QString name = QString::fromLocal8Bit(argv[2]);
  for (int size : orvo::ProgramIconSizes()) {
    const QString dir = QStringLiteral("%1/%2x%2/apps").arg(folder).arg(size);
    const QString file = dir + QLatin1Char('/') + name + QStringLiteral(".png");
    if (!QDir().mkpath(dir) || !orvo::ProgramIconImage(size).save(file, "PNG")) {
      std::fprintf(stderr, "orvowave-icon-png: cannot write %s\n", qPrintable(file));
      return 1;
    }
  }
  return 0;
}
