#pragma once
// The application's icon: a padlock behind a veil, 32 x 32 pixels in the
// sixteen standard colours, drawn at run time.
#include <QIcon>
#include <QImage>
#include <QPixmap>

namespace ui {

// The icon at size x size pixels; 32 is the design size. Needs no
// application object, so the build can make the installed icon files.
QImage AppIconImage(int size);
QPixmap AppIconPixmap();
QIcon AppIcon();

}  // namespace ui
