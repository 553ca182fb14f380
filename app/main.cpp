// Start-up: the application, its title, the main window with its engine,
// the signature dialog (hidden), then the event loop until the main window
// closes.
#include <QObject>

#include "AboutFrm.h"
#include "Application.h"
#include "FirmaFrm.h"
#include "MainUnit.h"
#include "VersionInfo.h"

int main(int argc, char* argv[])
{
    ui::TApplication application(argc, argv);  // also sets the title "Veilbox"
    application.setApplicationVersion(QString::fromLatin1(version::kFileVersion));
    application.setOrganizationName(QString::fromLatin1(version::kCompanyName));

    MainForm = new TMainForm;
    FirmaForm = new TFirmaForm;

    // Closing the main window ends the program, whatever else is open.
    QObject::connect(MainForm, &QObject::destroyed, &application, &QApplication::quit);
    MainForm->show();
    const int result = application.exec();

    delete FirmaForm;
    delete MainForm;  // still there only if the loop ended another way
    delete frmAbout;
    return result;
}
