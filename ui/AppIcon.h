#pragma once
// The application's icon: a padlock behind a veil, 32 x 32 pixels in the
// sixteen standard colours, drawn at run time.
#include <QIcon>
#include <QPixmap>

namespace ui {

QPixmap AppIconPixmap();
QIcon AppIcon();

}  // namespace ui
