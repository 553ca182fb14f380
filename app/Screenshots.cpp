// Grabs the main window, the signature dialog and the About box to PNG
// files, for the documentation. Run under QT_QPA_PLATFORM=offscreen:
//   veilbox_screenshots OUTPUT_DIR
// It works in a fresh scratch directory with a few sample files, one of
// them locked, so that the main window shows a realistic state.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

#include "AboutFrm.h"
#include "Application.h"
#include "Boxes.h"
#include "FirmaFrm.h"
#include "MainUnit.h"
#include "ui_AboutFrm.h"
#include "ui_FirmaFrm.h"
#include "ui_MainUnit.h"

namespace {

void WriteFile(const QString& name, const QByteArray& bytes)
{
    QFile f(name);
    if (f.open(QIODevice::WriteOnly)) f.write(bytes);
}

bool Save(QWidget* w, const QString& path)
{
    const bool ok = w->grab().save(path);
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(path));
    return ok;
}

}  // namespace

int main(int argc, char* argv[])
{
    ui::TApplication application(argc, argv);
    const QString out = QDir(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("docs")).absolutePath();
    QDir().mkpath(out);

    // No modal box may block a run without a user.
    ui::SetBoxHook([](const ui::BoxRequest& r) {
        std::printf("box: %s\n", qPrintable(r.text));
        return QMessageBox::Ok;
    });

    QTemporaryDir scratch;
    QDir::setCurrent(scratch.path());
    QDir().mkdir(QStringLiteral("letters"));
    QDir().mkdir(QStringLiteral("photos"));
    WriteFile(QStringLiteral("notes.txt"), "Shopping: bread, milk, tea.\n");
    WriteFile(QStringLiteral("budget.doc"), QByteArray(4000, 'b'));
    WriteFile(QStringLiteral("report.doc"), QByteArray(12000, 'r'));
    WriteFile(QStringLiteral("setup.exe"), QByteArray(100, 'x'));

    MainForm = new TMainForm;
    FirmaForm = new TFirmaForm;
    Ui::TMainForm* ui = MainForm->ui();
    MainForm->show();
    if (!QTest::qWaitForWindowExposed(MainForm)) std::printf("window not exposed\n");

    // Lock report.doc, then select it.
    auto select = [&](const QString& name) {
        const auto items = ui->FileListBox->findItems(name, Qt::MatchExactly);
        if (items.isEmpty()) return;
        QTest::mouseClick(ui->FileListBox->viewport(), Qt::LeftButton, {},
                          ui->FileListBox->visualItemRect(items.first()).center());
    };
    ui->OwnerName->setText(QStringLiteral("Dana"));
    select(QStringLiteral("report.doc"));
    QTest::mouseClick(ui->SpeedButton1, Qt::LeftButton);
    select(QStringLiteral("report.doc.Crypto"));
    ui->OwnerName->clear();
    ui->OuterFileName->setText(QStringLiteral("report.doc"));

    bool ok = Save(MainForm, out + QStringLiteral("/main-window.png"));

    FirmaForm->show();
    if (!QTest::qWaitForWindowExposed(FirmaForm)) std::printf("window not exposed\n");
    ok = Save(FirmaForm, out + QStringLiteral("/signature-dialog.png")) && ok;
    FirmaForm->hide();

    auto* about = new TfrmAbout;
    about->show();
    if (!QTest::qWaitForWindowExposed(about)) std::printf("window not exposed\n");
    ok = Save(about, out + QStringLiteral("/about-box.png")) && ok;
    about->close();

    delete FirmaForm;
    delete MainForm;
    QDir::setCurrent(out);
    return ok ? 0 : 1;
}
