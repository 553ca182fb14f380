// Preloaded into the window program by the tests: as soon as its event loop
// runs, it types VBX_DRIVE_FIRST and VBX_DRIVE_SECOND into the main window's
// password boxes and presses the button whose object name VBX_DRIVE_PRESS
// gives ("SpeedButton1" for Encode), as a user would. The program does the
// rest on its own: the file to act on is its command-line argument.
#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QTimer>
#include <QWidget>

#include <cstdio>

namespace {

QString Env(const char* name)
{
    return QString::fromLocal8Bit(qgetenv(name));
}

void Drive()
{
    // Posted now, while the application is being built: it runs once the
    // program has shown its window and entered its event loop.
    QTimer::singleShot(0, qApp, [] {
        QWidget* window = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == QLatin1String("MainForm") && w->isVisible()) window = w;
        auto* first = window ? window->findChild<QLineEdit*>(QStringLiteral("FirstPass")) : nullptr;
        auto* second = window ? window->findChild<QLineEdit*>(QStringLiteral("SecondPass")) : nullptr;
        auto* button = window ? window->findChild<QAbstractButton*>(Env("VBX_DRIVE_PRESS")) : nullptr;
        if (!first || !second || !button) {
            std::fprintf(stderr, "driver: the main window or its controls were not found\n");
            return;
        }
        first->setText(Env("VBX_DRIVE_FIRST"));
        second->setText(Env("VBX_DRIVE_SECOND"));
        button->click();
    });
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(Drive)
