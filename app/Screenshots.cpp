// Grabs the main window, the signature dialog, the About box, the progress
// dialog of a long run, the replace question, the passphrase confirmation,
// the main window on a strong file, on a batch of several files and on a
// folder, and the Keys dialog to PNG files, for the
// documentation. Run under QT_QPA_PLATFORM=offscreen:
//   veilbox_screenshots OUTPUT_DIR
// It works in a fresh scratch directory with a few sample files, one of
// them locked, so that the main window shows a realistic state.
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QFile>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <openssl/evp.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include "ui/AboutFrm.h"
#include "ui/Application.h"
#include "ui/Boxes.h"
#include "age/Age.h"
#include "ui/CommandRun.h"
#include "ui/FirmaFrm.h"
#include "ui/LockedFiles.h"
#include "ui/KeyRing.h"
#include "ui/KeysFrm.h"
#include "ui/MainUnit.h"
#include "ui/PassphraseFrm.h"
#include "ui_AboutFrm.h"
#include "ui_FirmaFrm.h"
#include "ui_MainUnit.h"

namespace {

void WriteFile(const QString& name, const QByteArray& bytes)
{
    QFile f(name);
    if (f.open(QIODevice::WriteOnly)) f.write(bytes);
}

// The public key line of a fresh SSH key of a kind libcrypto makes, with a
// comment; empty when none was made.
QString SshPublicLine(const char* algorithm, const QString& comment)
{
    EVP_PKEY* key = std::string(algorithm) == "RSA" ? EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t{3072})
                                                     : EVP_PKEY_Q_keygen(nullptr, nullptr, algorithm);
    if (!key) return QString();
    age::IdentityPtr id;
    const age::Status made =
        std::string(algorithm) == "RSA" ? age::SshRsaFromEvp(key, id) : age::SshEd25519FromEvp(key, id);
    EVP_PKEY_free(key);
    std::vector<age::RecipientPtr> own;
    if (!made.ok() || !id->Recipients(own).ok() || own.empty()) return QString();
    return QString::fromStdString(own.front()->Encode()) + QLatin1Char(' ') + comment;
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

    // Short names, so that the directory list shows each level whole; a
    // fixed one when it is free, so that the pictures do not change from run
    // to run by the name alone, else a random one.
    QTemporaryDir random(QDir::tempPath() + QStringLiteral("/XXXXXX"));
    QString home = QDir::tempPath() + QStringLiteral("/dana");
    const bool fixed = QDir().mkdir(home, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    if (!fixed) home = random.path();
    struct Removal {
        QString path;
        bool ours;
        ~Removal()
        {
            if (ours) QDir(path).removeRecursively();
        }
    } removal{home, fixed};
    QDir(home).mkdir(QStringLiteral("Documents"));
    QDir::setCurrent(home + QStringLiteral("/Documents"));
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
    ui->FirstPass->setText(QStringLiteral("k3y"));
    ui->SecondPass->setText(QStringLiteral("p4d"));
    select(QStringLiteral("report.doc"));
    QTest::mouseClick(ui->SpeedButton1, Qt::LeftButton);
    select(QStringLiteral("report.doc.Crypto"));
    ui->OwnerName->clear();
    ui->OuterFileName->setText(QStringLiteral("report.doc"));
    // The file list's pictures come from a probe off the window's thread.
    const bool marked = QTest::qWaitFor([&] {
        for (int row = 0; row < ui->FileListBox->count(); ++row)
            if (!ui->FileListBox->item(row)->data(ui::TLockedFileMarks::LockedRole).isValid()) return false;
        return true;
    });
    if (!marked) std::printf("the file list's pictures did not come\n");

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

    // The replace question: Encode with an output name that exists. The
    // box is the one the window asks for, shown without waiting.
    WriteFile(QStringLiteral("budget.doc.Crypto"), QByteArray(4058, 'o'));
    ui->FileListBox->refresh();
    select(QStringLiteral("budget.doc"));
    ui::SetBoxHook([&](const ui::BoxRequest& r) {
        if (r.icon != QMessageBox::Question) {
            std::printf("box: %s\n", qPrintable(r.text));
            return QMessageBox::Ok;
        }
        std::unique_ptr<QMessageBox> box(ui::MakeBox(r, MainForm));
        box->show();
        if (!QTest::qWaitForWindowExposed(box.get())) std::printf("window not exposed\n");
        ok = Save(box.get(), out + QStringLiteral("/replace-question.png")) && ok;
        return QMessageBox::No;
    });
    QTest::mouseClick(ui->SpeedButton1, Qt::LeftButton);

    // The progress dialog: a run held after its first chunks until the
    // picture is taken, then cancelled.
    WriteFile(QStringLiteral("holiday-photos.tar"), QByteArray(24 << 20, 'p'));
    ui->FileListBox->refresh();
    select(QStringLiteral("holiday-photos.tar"));
    std::atomic<bool> taken{false};
    MainForm->RunHooks().observer = [&](std::uint64_t done, std::uint64_t total) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        if (done * 3 >= total)
            while (!taken.load() && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
    };
    bool grabbed = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        ui::TCommandRun* run = MainForm->CurrentRun();
        TProgressForm* dialog = run ? run->Dialog() : nullptr;
        if (grabbed || !dialog || !dialog->isVisible() || dialog->ui()->Bar->value() == 0) return;
        grabbed = true;
        QTest::qWait(100);  // the bar's last value painted
        ok = Save(dialog, out + QStringLiteral("/progress-dialog.png")) && ok;
        QTest::mouseClick(dialog->ui()->CancelButton, Qt::LeftButton);
        taken = true;
    });
    poll.start(20);
    QTest::mouseClick(ui->SpeedButton1, Qt::LeftButton);
    poll.stop();
    MainForm->RunHooks().observer = {};
    if (!grabbed) {
        std::printf("FAILED %s/progress-dialog.png: the dialog did not appear\n", qPrintable(out));
        ok = false;
    }

    // Strong: notes.txt locked as an age file, the confirmation taken as it
    // asks, then the locked file selected.
    ui->FileListBox->refresh();
    select(QStringLiteral("notes.txt"));
    QTest::mouseClick(ui->cbStrong, Qt::LeftButton);
    ui->FirstPass->setText(QStringLiteral("correct horse"));
    ui->SecondPass->setText(QStringLiteral(" battery"));
    bool confirmed = false;
    QTimer confirm;
    QObject::connect(&confirm, &QTimer::timeout, [&] {
        auto* form = qobject_cast<TPassphraseForm*>(QApplication::activeModalWidget());
        if (confirmed || !form || !form->isVisible()) return;
        confirmed = true;
        form->Passphrase()->setText(QStringLiteral("correct horse battery"));
        QTest::qWait(50);
        ok = Save(form, out + QStringLiteral("/passphrase-dialog.png")) && ok;
        form->accept();
    });
    confirm.start(20);
    QTest::mouseClick(ui->SpeedButton1, Qt::LeftButton);
    confirm.stop();
    if (!confirmed) {
        std::printf("FAILED %s/passphrase-dialog.png: the dialog did not appear\n", qPrintable(out));
        ok = false;
    }
    select(QStringLiteral("notes.txt.age"));
    QTest::qWait(100);
    ok = Save(MainForm, out + QStringLiteral("/main-window-strong.png")) && ok;

    // Several files as the batch, as a drop or a file manager gives them.
    {
        QStringList batch;
        for (const char* name : {"budget.doc", "setup.exe", "holiday-photos.tar", "report.doc.Crypto", "notes.txt.age"})
            batch << QDir::current().absoluteFilePath(QString::fromLatin1(name));
        const QString notTaken = MainForm->OpenPaths(batch);
        if (!notTaken.isEmpty()) std::printf("batch: %s\n", qPrintable(notTaken));
        QTest::qWait(100);
        ok = Save(MainForm, out + QStringLiteral("/main-window-batch.png")) && ok;
    }

    // A folder as the work, as "Lock folder\u2026" in the directory list makes it.
    WriteFile(QStringLiteral("photos/beach.jpg"), QByteArray(30000, 'j'));
    WriteFile(QStringLiteral("photos/harbour.jpg"), QByteArray(40000, 'j'));
    if (!MainForm->OpenFolder(QDir::current().absoluteFilePath(QStringLiteral("photos"))))
        std::printf("the folder was not opened\n");
    QTest::qWait(100);
    ok = Save(MainForm, out + QStringLiteral("/main-window-folder.png")) && ok;

    // The Keys dialog with a recipient of each kind and an identity file.
    {
        const age::X25519Identity me = *age::X25519Identity::Generate();
        const age::SecretText secret = me.Encode();
        WriteFile(QStringLiteral("me.key"), QByteArray(secret.data(), static_cast<qsizetype>(secret.size())) + '\n');
        ui::TKeyRing& keys = MainForm->Keys();
        for (const QString& line :
             {QString::fromStdString(age::X25519Identity::Generate()->Recipient().Encode()),
              QString::fromStdString(age::PqIdentity::Generate()->Recipient().Encode()),
              SshPublicLine("ED25519", QStringLiteral("dana@laptop")),
              SshPublicLine("RSA", QStringLiteral("build server"))})
            if (!keys.AddRecipientText(line).isEmpty() || line.isEmpty()) std::printf("a recipient was not added\n");
        if (!keys.AddIdentityFile(QDir::current().absoluteFilePath(QStringLiteral("me.key"))).isEmpty())
            std::printf("the identity file was not added\n");
        TKeysForm form(keys, MainForm);
        form.ui()->RecipientList->setCurrentItem(form.ui()->RecipientList->topLevelItem(2));
        form.show();
        if (!QTest::qWaitForWindowExposed(&form)) std::printf("window not exposed\n");
        QTest::qWait(50);
        ok = Save(&form, out + QStringLiteral("/keys-dialog.png")) && ok;
    }

    delete FirmaForm;
    delete MainForm;
    QDir::setCurrent(out);
    return ok ? 0 : 1;
}
