#pragma once
// The program's pictures, drawn from the scalable icons in data/ that the
// desktop installs too (built into the program as resources).
#include <QIcon>
#include <QPixmap>

namespace ui {

// 32 x 32 logical pixels, sharp on a scaled display.
QPixmap AppIconPixmap();
QIcon AppIcon();
// The picture of a file that Veilbox has locked.
QIcon LockedFileIcon();

}  // namespace ui
