/*
 * Draws SVG resources into square transparent images and wraps them as a pixmap or a multi-size
 * icon, adding denser renderings when the screen's pixel ratio is above 1.
 */
#include "AppIcon.h"

#include <QGuiApplication>
#include <QPainter>
#include <QSvgRenderer>

namespace ui {

namespace {

const QString kAppIconFile = QStringLiteral(":/icons/org.veilbox.Veilbox.svg");
const QString kLockedFileIconFile = QStringLiteral(":/icons/application-x-veilbox-locked.svg");

qreal ScreenRatio()
{
    const auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    return app ? app->devicePixelRatio() : 1.0;
}

QImage Render(const QString& file, int size)
{
    QImage img(size, size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised pixels, so whatever the drawing leaves uncovered would show
    // garbage without this.
    img.fill(Qt::transparent);
    QSvgRenderer renderer(file);
    QPainter p(&img);
    renderer.render(&p);
    // The painter must let go of the image before it is returned.
    p.end();
    return img;
}

// Every size a list, a menu, a title bar or a task switcher asks for, drawn
// from the drawing itself rather than scaled from one picture.
QIcon RenderedIcon(const QString& file)
{
    const qreal ratio = ScreenRatio();
    QIcon icon;
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        QPixmap pixmap = QPixmap::fromImage(Render(file, size));
        icon.addPixmap(pixmap);
        if (ratio > 1.0 && size <= 64) {
            QPixmap sharp = QPixmap::fromImage(Render(file, qRound(size * ratio)));
            // At ratio 1.5, size 32 is drawn at 48 pixels and tagged 1.5, so it still counts as 32
            // logical pixels.
            sharp.setDevicePixelRatio(ratio);
            icon.addPixmap(sharp);
        }
    }
    return icon;
}

}  // namespace

QPixmap AppIconPixmap()
{
    const qreal ratio = ScreenRatio();
    QPixmap pixmap = QPixmap::fromImage(Render(kAppIconFile, qRound(32 * ratio)));
    pixmap.setDevicePixelRatio(ratio);
    return pixmap;
}

QIcon AppIcon()
{
    return RenderedIcon(kAppIconFile);
}

QIcon LockedFileIcon()
{
    return RenderedIcon(kLockedFileIconFile);
}

}  // namespace ui
