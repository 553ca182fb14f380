// Writes the application's icon, as the program draws it, into a hicolor
// icon theme tree for installation:
//   veilbox_make_icons OUTPUT_DIR ICON_NAME
// gives OUTPUT_DIR/hicolor/NxN/apps/ICON_NAME.png for each size.
#include <QDir>
#include <QImage>
#include <QString>

#include <cstdio>

#include "AppIcon.h"

int main(int argc, char* argv[])
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s OUTPUT_DIR ICON_NAME\n", argv[0]);
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    const QString name = QString::fromLocal8Bit(argv[2]);
    for (int size : {16, 24, 32, 48, 64, 128, 256}) {
        const QString dir = QStringLiteral("%1/hicolor/%2x%2/apps").arg(out).arg(size);
        const QString file = dir + QLatin1Char('/') + name + QStringLiteral(".png");
        if (!QDir().mkpath(dir) || !ui::AppIconImage(size).save(file, "PNG")) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
            return 1;
        }
    }
    return 0;
}
