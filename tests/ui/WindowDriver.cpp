// Preloaded into the window program by the tests: as soon as its event loop
// runs, it types VBX_DRIVE_FIRST and VBX_DRIVE_SECOND into the main window's
// password boxes and presses the button whose object name VBX_DRIVE_PRESS
// gives ("SpeedButton1" for Encode), as a user would. The program does the
// rest on its own: the file to act on is its command-line argument.
// With VBX_DRIVE_SIGNATURE_THEN_CLOSE set it instead double-clicks "Outer
// File:", which opens the signature dialog, and closes the main window.
// With VBX_DRIVE_SIGNAL_AT_BOX set to a signal's number, the program raises
// that signal on itself once a modal box or dialog is up; VBX_DRIVE_PRESS
// may then be left empty (a box the program opens on its own).
#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTimer>
#include <QWidget>

#include <csignal>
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
        if (const int signal = qEnvironmentVariableIntValue("VBX_DRIVE_SIGNAL_AT_BOX")) {
            auto* poll = new QTimer(qApp);
            QObject::connect(poll, &QTimer::timeout, poll, [poll, signal] {
                const QWidget* box = QApplication::activeModalWidget();
                if (!box || !box->isVisible()) return;
                poll->stop();
                std::raise(signal);
            });
            poll->start(20);
            if (qEnvironmentVariableIsEmpty("VBX_DRIVE_PRESS")) return;
        }
        QWidget* window = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == QLatin1String("MainForm") && w->isVisible()) window = w;
        if (!qEnvironmentVariableIsEmpty("VBX_DRIVE_SIGNATURE_THEN_CLOSE")) {
            auto* label = window ? window->findChild<QLabel*>(QStringLiteral("Label1")) : nullptr;
            if (!label) {
                std::fprintf(stderr, "driver: the main window or its controls were not found\n");
                return;
            }
            const QPointF at(label->rect().center());
            QMouseEvent click(QEvent::MouseButtonDblClick, at, label->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                              Qt::NoModifier);
            QApplication::sendEvent(label, &click);
            bool open = false;
            for (QWidget* w : QApplication::topLevelWidgets())
                open = open || (w->objectName() == QLatin1String("FirmaForm") && w->isVisible());
            if (!open) std::fprintf(stderr, "driver: the signature dialog did not open\n");
            window->close();
            return;
        }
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
