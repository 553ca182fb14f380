// Start-up: the command line, the application, its title, the main window
// with its engine, the signature dialog (hidden), the quit signals, then the
// event loop until the main window closes.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QObject>

#include "ui/AboutFrm.h"
#include "ui/Application.h"
#include "ui/CommandLine.h"
#include "ui/FirmaFrm.h"
#include "ui/MainUnit.h"
#include "platform/Process.h"
#include "ui/Signals.h"
#include "ui/Texts.h"
#include "VersionInfo.h"

namespace {

void Describe(QCoreApplication& application)
{
    QCoreApplication::setApplicationName(QString::fromUtf8(ui::kApplicationTitle));
    application.setApplicationVersion(QString::fromLatin1(VEILBOX_VERSION));
    application.setOrganizationName(QString::fromLatin1(version::kCompanyName));
}

}  // namespace

int main(int argc, char* argv[])
{
    platform::HardenProcess();
    QStringList arguments;
    for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
    // --help and --version need no window, so no display either.
    if (ui::AsksForInfoOnly(arguments)) {
        QCoreApplication core(argc, argv);
        Describe(core);
        QCommandLineParser parser;
        ui::SetupParser(parser);
        parser.process(core);  // prints and exits
        return 0;
    }

    ui::TApplication application(argc, argv);  // also sets the title "Veilbox"
    Describe(application);
    QCommandLineParser parser;
    ui::SetupParser(parser);
    parser.process(application);  // an unknown option ends the program here

    MainForm = new TMainForm;
    FirmaForm = new TFirmaForm;

    // Closing the main window ends the program, whatever else is open.
    QObject::connect(MainForm, &QObject::destroyed, &application, &QApplication::quit);
    // A signal cancels the run under way; the program quits once it has
    // cleaned up. When the signal did cancel a run, the program then ends by
    // that signal, as veilbox-cli does: whoever sent it learns that the work
    // was not done. Otherwise (no run, or one that had already finished) it
    // ends normally.
    int endingSignal = 0;
    ui::InstallQuitSignals([&endingSignal](int signal) {
        auto quit = [&endingSignal, signal](bool runCancelled) {
            if (runCancelled && endingSignal == 0) endingSignal = signal;
            QCoreApplication::quit();
        };
        if (MainForm)
            MainForm->RequestQuit(quit);
        else
            quit(false);
    });
    MainForm->show();
    ui::OpenFileArgumentAtStart(parser, MainForm);
    const int result = application.exec();

    delete FirmaForm;
    delete MainForm;  // still there only if the loop ended another way
    delete frmAbout;
    if (endingSignal != 0) ui::EndBySignal(endingSignal);
    return result;
}
