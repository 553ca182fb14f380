#include "Application.h"

#include <QFont>

#include <exception>

#include "AppIcon.h"
#include "Boxes.h"
#include "Texts.h"

namespace ui {

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv)
{
    setApplicationName(QString::fromUtf8(kApplicationTitle));
    // Lets the desktop match the windows to the installed entry and icon.
    setDesktopFileName(QString::fromUtf8(kDesktopId));
    // The windows are designed for an 11-pixel sans-serif face; where it is
    // missing, a condensed face keeps the labels within their places.
    QFont::insertSubstitutions(QStringLiteral("MS Sans Serif"),
                               {QStringLiteral("DejaVu Sans Condensed"), QStringLiteral("DejaVu Sans"),
                                QStringLiteral("Sans Serif")});
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setPixelSize(11);
    setFont(font);
    setWindowIcon(AppIcon());
    InstallInformationBox();
}

bool TApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        ShowErrorBox(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        ShowErrorBox(QStringLiteral("Unknown error"));
    }
    return false;
}

}  // namespace ui
