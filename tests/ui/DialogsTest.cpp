// The signature dialog, the About box, the passphrase dialog and the Keys
// dialog, opened from the main window.
#include <sys/stat.h>

#include <QAccessible>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QWindow>
#include <QTimer>

#include "age/Age.h"
#include "ui/AboutFrm.h"
#include "ui/PassphraseFrm.h"
#include "UiTestSupport.h"
#include "ui_AboutFrm.h"
#include "ui_FirmaFrm.h"

using uitest::WindowFixture;

class DialogsTest : public QObject {
    Q_OBJECT

private slots:
    void init() { QVERIFY(f.Start()); }
    void cleanup() { f.Stop(); }

    void signatureOfWrongLengthIsRefused_data();
    void signatureOfWrongLengthIsRefused();
    void unchangedSignatureIsKeptSilently();
    void altOPressesOk();
    void newSignatureFreesOldFiles();
    void signatureDialogIsModeless();
    void escapeLeavesTheSignatureDialogOpen();
    void signatureDialogShowsItsWholeCaption();
    void signatureOutsideLatin1IsRefused();
    void eachAboutShowsANewBox();
    void passphraseDialogShowsStrengthAndWarnsOfAWeakOne_data();
    void passphraseDialogShowsStrengthAndWarnsOfAWeakOne();
    void keysDialogAddsShowsAndRemovesKeys();
    void keysDialogIsReachedByKeyboard();
    void identityFileOthersCanReadIsAddedWithAWarning();
    void badKeysAreRefusedNamingTheFile_data();
    void badKeysAreRefusedNamingTheFile();

private:
    void OpenSignatureDialog()
    {
        f.DoubleClick(f.ui()->Label1);
        QVERIFY(FirmaForm->isVisible());
    }
    void SetSignature(const QString& text)
    {
        OpenSignatureDialog();
        f.TypeAny(FirmaForm->ui()->eSignature, text);
        f.Click(FirmaForm->ui()->BitBtn1);
        QVERIFY(!FirmaForm->isVisible());
    }

    WindowFixture f;
};

void DialogsTest::signatureOfWrongLengthIsRefused_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("4 characters") << "LOCK";
    QTest::newRow("6 characters") << "LOCKED";
    QTest::newRow("empty") << "";
}

void DialogsTest::signatureOfWrongLengthIsRefused()
{
    QFETCH(QString, text);
    QVERIFY(!FirmaForm->isVisible());
    QCOMPARE(FirmaForm->windowTitle(), QString("File Signature..."));
    QCOMPARE(FirmaForm->ui()->eSignature->text(), QString("LOCKE"));

    SetSignature(text);
    QCOMPARE(f.Texts(), QStringList{"Insert 5 char."});
    QCOMPARE(f.engine()->Signature(), std::string("LOCKE"));

    // Reopened, the dialog shows the rejected text.
    OpenSignatureDialog();
    QCOMPARE(FirmaForm->ui()->eSignature->text(), text);

    // A right length is taken, without a message.
    f.Type(FirmaForm->ui()->eSignature, "ABCDE");
    f.Click(FirmaForm->ui()->BitBtn1);
    QVERIFY(!FirmaForm->isVisible());
    QCOMPARE(f.engine()->Signature(), std::string("ABCDE"));
    QCOMPARE(f.boxes.size(), size_t(1));
}

void DialogsTest::altOPressesOk()
{
    OpenSignatureDialog();
    FirmaForm->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(FirmaForm));
    f.Type(FirmaForm->ui()->eSignature, "ALTOK");
    QTest::keyClick(FirmaForm->ui()->eSignature, Qt::Key_O, Qt::AltModifier);
    // A mnemonic presses the button with a short animated click.
    QTRY_VERIFY(!FirmaForm->isVisible());
    QCOMPARE(f.engine()->Signature(), std::string("ALTOK"));
}

void DialogsTest::unchangedSignatureIsKeptSilently()
{
    OpenSignatureDialog();
    f.Click(FirmaForm->ui()->BitBtn1);
    QVERIFY(!FirmaForm->isVisible());
    QVERIFY(f.boxes.empty());
    QCOMPARE(f.engine()->Signature(), std::string("LOCKE"));
}

void DialogsTest::newSignatureFreesOldFiles()
{
    auto* ui = f.ui();
    const QByteArray plain = f.Sample(3000, 7);
    f.Write("old.doc", plain);
    f.Lock("old.doc", "old.Crypto", "Keeper", false);
    f.Write("other.doc", plain);
    ui->FileListBox->refresh();
    f.TypePasswords();
    QVERIFY(f.Select("old.Crypto"));
    QCOMPARE(ui->FileStatus->text(), QString("File Locked"));

    SetSignature("ABCDE");
    QVERIFY(f.boxes.empty());
    // The status shown is not redone; it changes at the next selection.
    QCOMPARE(ui->FileStatus->text(), QString("File Locked"));
    QVERIFY(f.Select("other.doc"));
    QVERIFY(f.Select("old.Crypto"));
    QCOMPARE(ui->FileStatus->text(), QString("File Free"));
    QCOMPARE(ui->FileOwner->text(), QString());

    f.Type(ui->OuterFileName, "old.doc");
    f.Click(ui->SpeedButton2);
    QCOMPARE(f.Texts(), QStringList{"File not Locked"});
    QVERIFY(QFile::exists("old.Crypto"));

    // Case matters: another signature.
    SetSignature("locke");
    QVERIFY(f.Select("old.Crypto"));
    QCOMPARE(ui->FileStatus->text(), QString("File Free"));

    // The new signature is also what an encode writes.
    SetSignature("ABCDE");
    f.Write("new.doc", "fresh");
    ui->FileListBox->refresh();
    QVERIFY(f.Select("new.doc"));
    f.Click(ui->SpeedButton1);
    QCOMPARE(f.Read("new.doc.Crypto").left(5), QByteArray("ABCDE"));

    SetSignature("LOCKE");
    QVERIFY(f.Select("old.Crypto"));
    QCOMPARE(ui->FileStatus->text(), QString("File Locked"));
    QCOMPARE(ui->FileOwner->text(), QString("Keeper"));
    f.Type(ui->OuterFileName, "old.doc");
    f.Click(ui->SpeedButton2);
    QCOMPARE(f.Read("old.doc"), plain);
    QCOMPARE(f.Texts(), QStringList{"File not Locked"});
}

void DialogsTest::signatureDialogIsModeless()
{
    f.Write("a.doc", "a plain file");
    f.ui()->FileListBox->refresh();
    OpenSignatureDialog();
    QVERIFY(!FirmaForm->isModal());
    QCOMPARE(QApplication::activeModalWidget(), nullptr);
    // The main window stays usable.
    QVERIFY(f.Select("a.doc"));
    QCOMPARE(f.ui()->FileStatus->text(), QString("File Free"));
    // A second double-click brings the same dialog to the front.
    TFirmaForm* before = FirmaForm;
    f.DoubleClick(f.ui()->Label1);
    QCOMPARE(FirmaForm, before);
    QVERIFY(FirmaForm->isVisible());
    QCOMPARE(MainForm->findChildren<TFirmaForm*>().size(), 0);
}

void DialogsTest::eachAboutShowsANewBox()
{
    // The box is modal: it is answered from inside its own loop, once by
    // "Close", once by Escape and once by its close box.
    enum Way { ByButton, ByEscape, ByCloseBox };
    QList<QPointer<TfrmAbout>> shown;
    QStringList texts;
    for (Way way : {ByButton, ByEscape, ByCloseBox}) {
        QTimer::singleShot(0, this, [&, way] {
            auto* box = qobject_cast<TfrmAbout*>(QApplication::activeModalWidget());
            if (!box) return;
            shown << box;
            texts << box->windowTitle() << box->ui()->Label1->text() << box->ui()->Label3->text()
                  << box->ui()->Label4->text() << box->ui()->Button1->text();
            QCOMPARE(frmAbout.data(), box);
            if (way == ByButton) f.Click(box->ui()->Button1);
            if (way == ByEscape) QTest::keyClick(box, Qt::Key_Escape);
            if (way == ByCloseBox) box->close();
        });
        f.Click(f.ui()->SpeedButton3);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    QCOMPARE(shown.size(), 3);
    // Each closing freed its box.
    for (const auto& box : shown) QVERIFY(box.isNull());
    QCOMPARE(texts.mid(0, 5), QStringList({"About...", "Veilbox", "Version 1.1", "Special version for:", "Close"}));
    QVERIFY(frmAbout.isNull());
    QVERIFY(f.boxes.empty());
}

void DialogsTest::escapeLeavesTheSignatureDialogOpen()
{
    OpenSignatureDialog();
    FirmaForm->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(FirmaForm));
    f.Type(FirmaForm->ui()->eSignature, "ESCAP");
    QTest::keyClick(FirmaForm->ui()->eSignature, Qt::Key_Escape);
    QTest::keyClick(FirmaForm->ui()->BitBtn1, Qt::Key_Escape);
    QVERIFY(FirmaForm->isVisible());
    QCOMPARE(f.engine()->Signature(), std::string("LOCKE"));
    // Its close box, which window managers draw though the dialog asks for
    // none, does the same: nothing.
    QVERIFY(!FirmaForm->windowHandle()->close());
    QVERIFY(FirmaForm->isVisible());
    QCOMPARE(FirmaForm->ui()->eSignature->text(), QString("ESCAP"));
    QCOMPARE(f.engine()->Signature(), std::string("LOCKE"));
    // The button still passes the text and closes it.
    f.Click(FirmaForm->ui()->BitBtn1);
    QVERIFY(!FirmaForm->isVisible());
    QCOMPARE(f.engine()->Signature(), std::string("ESCAP"));
    QVERIFY(f.boxes.empty());
}

void DialogsTest::signatureDialogShowsItsWholeCaption()
{
    // Wide enough for its caption in a title bar's bold face, centred
    // between three buttons of at least 28 pixels on each side ...
    OpenSignatureDialog();
    const Ui::TFirmaForm* ui = FirmaForm->ui();
    QFont title = QFontDatabase::systemFont(QFontDatabase::TitleFont);
    title.setBold(true);
    const int caption = QFontMetrics(title).horizontalAdvance(FirmaForm->windowTitle());
    QVERIFY2(FirmaForm->width() >= caption + 2 * 3 * 28, qPrintable(QString::number(FirmaForm->width())));
    QCOMPARE(FirmaForm->minimumSize(), FirmaForm->maximumSize());
    // ... in the designed row: the box at 3, 11 and 21 high, the 75 x 25
    // button at 9 from the top and 3 pixels from the right edge, 3 pixels
    // apart, in the designed height.
    QCOMPARE(FirmaForm->height(), 36);
    QCOMPARE(ui->eSignature->geometry().topLeft(), QPoint(3, 11));
    QCOMPARE(ui->eSignature->height(), 21);
    QCOMPARE(ui->BitBtn1->size(), QSize(75, 25));
    QCOMPARE(ui->BitBtn1->y(), 9);
    QCOMPARE(FirmaForm->width() - ui->BitBtn1->geometry().right() - 1, 3);
    QCOMPARE(ui->BitBtn1->x() - ui->eSignature->geometry().right() - 1, 3);
}

void DialogsTest::signatureOutsideLatin1IsRefused()
{
    // Five characters, one of them without a Latin-1 byte: refused, not
    // stored as "LOCK?".
    SetSignature(QString::fromUtf8("LOCK\xd0\x96"));
    QCOMPARE(f.Texts().size(), 1);
    QVERIFY2(f.Texts().first().startsWith("The signature box holds a character that is not Latin-1"),
             qPrintable(f.Texts().first()));
    QCOMPARE(f.engine()->Signature(), std::string("LOCKE"));
    // Latin-1 letters beyond ASCII are signatures like any other.
    f.boxes.clear();
    SetSignature(QString::fromUtf8("LOCK\xc3\x84"));
    QVERIFY(f.boxes.empty());
    QCOMPARE(f.engine()->Signature(), std::string("LOCK\xc4"));
}

namespace {

QString SshKey(const char* name)
{
    return QStringLiteral(VEILBOX_AGE_SSH_DIR "/") + QString::fromLatin1(name);
}

QString Column(QTreeWidget* list, int column)
{
    QStringList cells;
    for (int i = 0; i < list->topLevelItemCount(); ++i) cells << list->topLevelItem(i)->text(column);
    return cells.join(", ");
}

}  // namespace

void DialogsTest::keysDialogAddsShowsAndRemovesKeys()
{
    auto* ui = f.ui();
    // Keys are for strong runs: the button waits for Strong.
    QVERIFY(!ui->KeysButton->isEnabled());
    f.Toggle(ui->cbStrong);
    QVERIFY(ui->KeysButton->isEnabled());
    QCOMPARE(ui->KeysButton->text().remove('&'), QString::fromUtf8("Keys\u2026"));

    const QString friendKey = QString::fromStdString(age::X25519Identity::Generate()->Recipient().Encode());
    const QString pqKey = QString::fromStdString(age::PqIdentity::Generate()->Recipient().Encode());
    // An authorized_keys line: options, then the key and its comment; and a
    // key too small to use, left out with a note.
    f.Write("team.keys", "# the team\nno-pty,command=\"echo hi\" " + f.Read(SshKey("ed25519.pub")) +
                             f.Read(SshKey("rsa1024.pub")));
    // An identity file of two age keys.
    QByteArray mine;
    for (int i = 0; i < 2; ++i) mine += age::View(age::X25519Identity::Generate()->Encode()).data() + QByteArray("\n");
    f.WriteKey("mine.txt", mine.left(mine.indexOf('\n') + 1) + "# and another\n" + mine.mid(mine.indexOf('\n') + 1));

    const QString sshKey = f.KeyCopy(SshKey("ed25519"));
    QStringList kinds, comments, files;
    QVERIFY(f.InKeysDialog([&](TKeysForm* form) {
        auto* k = form->ui();
        QCOMPARE(form->windowTitle(), QString("Keys"));
        QVERIFY(!k->AddRecipient->isEnabled());  // nothing pasted yet
        QCOMPARE(k->RecipientLine->placeholderText(), QString("age1\u2026, ssh-ed25519 \u2026 or ssh-rsa \u2026"));
        // Pasted, then Enter.
        f.Type(k->RecipientLine, friendKey);
        QTest::keyClick(k->RecipientLine, Qt::Key_Return);
        QVERIFY(form->isVisible());
        QVERIFY(k->RecipientLine->text().isEmpty());
        // Pasted, then Add (2000 characters: set at once).
        k->RecipientLine->setText(pqKey);
        f.Click(k->AddRecipient);
        f.AddKeyFile(k->AddRecipientFile, SshKey("rsa.pub"));
        f.AddKeyFile(k->AddRecipientFile, f.Path("team.keys"));
        f.AddKeyFile(k->AddRecipientFile, SshKey("rsa.pub"));  // once only
        f.AddKeyFile(k->AddIdentityFile, sshKey);
        f.AddKeyFile(k->AddIdentityFile, f.Path("mine.txt"));
        kinds << Column(k->RecipientList, 0) << Column(k->IdentityList, 0);
        comments << Column(k->RecipientList, 2);
        files << Column(k->IdentityList, 1);
        // The whole key in the tooltip.
        QCOMPARE(k->RecipientList->topLevelItem(0)->toolTip(1), friendKey);
        QCOMPARE(k->RecipientList->topLevelItem(1)->toolTip(1), pqKey);

        // Remove takes the selected key, by the button or by Delete.
        QVERIFY(!k->RemoveRecipient->isEnabled());
        k->RecipientList->setCurrentItem(k->RecipientList->topLevelItem(1));
        f.Click(k->RemoveRecipient);
        k->IdentityList->setFocus();
        k->IdentityList->setCurrentItem(k->IdentityList->topLevelItem(0));
        QTest::keyClick(k->IdentityList, Qt::Key_Delete);
        kinds << Column(k->RecipientList, 0) << Column(k->IdentityList, 0);
    }));
    QCOMPARE(kinds, (QStringList{"age X25519, post-quantum, SSH RSA, SSH Ed25519", "SSH Ed25519, age X25519 (2 keys)",
                                 "age X25519, SSH RSA, SSH Ed25519", "age X25519 (2 keys)"}));
    QCOMPARE(comments, QStringList{", , fixture rsa, fixture ed25519"});
    QCOMPARE(files, QStringList{sshKey + ", " + f.Path("mine.txt")});
    QCOMPARE(f.Texts(), QStringList{"The recipients file \"" + f.Path("team.keys") +
                                    "\": line 3 (a key of type ssh-rsa) is skipped: it is an RSA key of 1024 bits; "
                                    "2041 or more are needed. The other keys were added."});

    // The keys stay for the session: the dialog opened again shows them,
    // and they are what a run gets.
    QVERIFY(f.InKeysDialog([&](TKeysForm* form) {
        QCOMPARE(Column(form->ui()->RecipientList, 0), QString("age X25519, SSH RSA, SSH Ed25519"));
    }));
    QCOMPARE(MainForm->Keys().Recipients().size(), size_t(3));
    QCOMPARE(MainForm->Keys().Identities().size(), size_t(2));
}

// An identity file others can read is used, as ssh uses such a key, but
// the user hears of it once; one readable by its owner only is silent.
void DialogsTest::identityFileOthersCanReadIsAddedWithAWarning()
{
    f.Toggle(f.ui()->cbStrong);
    const QByteArray key = QByteArray(age::View(age::X25519Identity::Generate()->Encode()).data()) + "\n";
    f.WriteKey("private.txt", key);
    f.Write("shared.txt", key + "# the same key, shared\n");
    QVERIFY(QFile::setPermissions(f.Path("shared.txt"), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
    QVERIFY(f.InKeysDialog([&](TKeysForm* form) {
        f.AddKeyFile(form->ui()->AddIdentityFile, f.Path("private.txt"));
        f.AddKeyFile(form->ui()->AddIdentityFile, f.Path("shared.txt"));
    }));
    QCOMPARE(MainForm->Keys().Identities().size(), size_t(2));
    QCOMPARE(f.Texts(), QStringList{"The identity file \"" + f.Path("shared.txt") +
                                    "\" is readable by other users (chmod 600 it). It was added."});
}

void DialogsTest::keysDialogIsReachedByKeyboard()
{
    f.Toggle(f.ui()->cbStrong);
    // After Strong in the window's tab order, and opened by Space.
    f.ui()->cbStrong->setFocus();
    QTest::keyClick(f.ui()->cbStrong, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), f.ui()->KeysButton);
    QStringList order, unnamed, mnemonics;
    bool opened = false;
    QTimer::singleShot(0, [&] {
        auto* form = qobject_cast<TKeysForm*>(QApplication::activeModalWidget());
        if (!form) return;
        // The offscreen platform leaves the main window active under a
        // modal dialog that opens from a key press.
        QApplication::setActiveWindow(form);
        if (QApplication::activeWindow() != form) return form->reject();
        opened = true;
        auto* k = form->ui();
        f.WriteKey("id.txt", QByteArray(age::View(age::X25519Identity::Generate()->Encode()).data()) + "\n");
        f.AddKeyFile(k->AddIdentityFile, f.Path("id.txt"));
        k->IdentityList->setCurrentItem(k->IdentityList->topLevelItem(0));
        k->RecipientLine->setText("x");  // Add enabled
        // Every control in reading order, each with a name for screen readers.
        k->RecipientList->setFocus();
        for (int i = 0; i < 10; ++i) {
            QWidget* w = QApplication::focusWidget();
            order << (w ? w->objectName() : QString("no focus"));
            if (w && QAccessible::queryAccessibleInterface(w)->text(QAccessible::Name).isEmpty())
                unnamed << w->objectName();
            QTest::keyClick(w, Qt::Key_Tab);
        }
        // Alt and a letter reach the lists and the box.
        for (Qt::Key key : {Qt::Key_R, Qt::Key_P, Qt::Key_I}) {
            QTest::keyClick(form, key, Qt::AltModifier);
            mnemonics << QApplication::focusWidget()->objectName();
        }
        // Escape closes the dialog.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    });
    QTest::keyClick(f.ui()->KeysButton, Qt::Key_Space);
    QVERIFY(opened);
    QCOMPARE(order, (QStringList{"RecipientList", "RecipientLine", "AddRecipient", "AddRecipientFile", "IdentityList",
                                 "AddIdentityFile", "RemoveIdentity", "CloseButton", "RecipientList", "RecipientLine"}));
    QCOMPARE(unnamed, QStringList());
    QCOMPARE(mnemonics, (QStringList{"RecipientList", "RecipientLine", "IdentityList"}));
    QVERIFY(!qobject_cast<TKeysForm*>(QApplication::activeModalWidget()));
    QCOMPARE(MainForm->Keys().Identities().size(), size_t(1));
}

void DialogsTest::badKeysAreRefusedNamingTheFile_data()
{
    // What is given: a file's bytes ("fifo" and "directory" make one of
    // those instead), added as recipients or identities, or a line pasted.
    QTest::addColumn<QString>("list");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("says");  // %1: the file's path
    const QByteArray ed25519 = WindowFixture::Read(SshKey("ed25519"));
    const QByteArray ed25519Pub = WindowFixture::Read(SshKey("ed25519.pub"));
    const QByteArray secret(age::View(age::X25519Identity::Generate()->Encode()).data());
    QTest::newRow("truncated key") << "identities" << ed25519.left(ed25519.size() / 2)
                                   << "The identity file \"%1\": the key is not an OpenSSH private key: its armor or base64 is malformed. "
                                      "Nothing was added.";
    QTest::newRow("garbled age key") << "identities" << "# mine\n" + secret.left(40) + "\n"
                                     << "The identity file \"%1\": line 2 is not an age secret key. Nothing was added.";
    QTest::newRow("public key as identity")
        << "identities" << ed25519Pub
        << "The identity file \"%1\": line 1 is a public key (a recipient), not a secret key. Nothing was added.";
    QTest::newRow("secret key as recipients")
        << "recipients" << secret + "\n"
        << "The recipients file \"%1\": line 1 is a secret key, not a public key (a recipient). Nothing was added.";
    QTest::newRow("small RSA key") << "recipients" << WindowFixture::Read(SshKey("rsa1024.pub"))
                                   << "The recipients file \"%1\": line 1 (a key of type ssh-rsa) is skipped: it is an RSA "
                                      "key of 1024 bits; 2041 or more are needed; no recipient in the file that can "
                                      "be used. Nothing was added.";
    QTest::newRow("bad base64 in authorized_keys")
        << "recipients" << QByteArray("no-pty ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIEMc5Aqz!!!! someone\n")
        << "The recipients file \"%1\": line 1 is not a public key (age1..., ssh-ed25519 or ssh-rsa). Nothing was "
           "added.";
    // An age file for keys would need keys to open the keys.
    age::StringSink sink;
    age::Encryptor writer(sink);
    age::EncryptOptions options;
    options.recipients = {std::make_shared<age::X25519Recipient>(age::X25519Identity::Generate()->Recipient())};
    QVERIFY(writer.Begin(options).ok() && writer.Write(reinterpret_cast<const std::uint8_t*>(secret.data()), secret.size()).ok() &&
            writer.Finish().ok());
    QTest::newRow("age file for keys as identity")
        << "identities" << QByteArray::fromStdString(sink.bytes)
        << "The identity file \"%1\" is an age file locked to public keys: only one locked with a passphrase is "
           "read as an identity file. Nothing was added.";
    QTest::newRow("fifo") << "identities" << QByteArray("fifo")
                          << "The identity file \"%1\" is a named pipe, not a regular file. Nothing was added.";
    QTest::newRow("directory") << "recipients" << QByteArray("directory")
                               << "The recipients file \"%1\" is a directory, not a regular file. Nothing was added.";
    QTest::newRow("secret key pasted")
        << "paste" << secret
        << "The text pasted is a secret key, not a public key (a recipient): add its file under Identities instead. "
           "Nothing was added.";
    QTest::newRow("small RSA key pasted") << "paste" << WindowFixture::Read(SshKey("rsa1024.pub")).trimmed()
                                          << "The recipient \"%2\" is an RSA key of 1024 bits; 2041 or more are "
                                             "needed. Nothing was added.";
}

void DialogsTest::badKeysAreRefusedNamingTheFile()
{
    QFETCH(QString, list);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, says);
    const QString path = f.Path("key");
    if (bytes == "fifo")
        QCOMPARE(::mkfifo(qPrintable(path), 0600), 0);
    else if (bytes == "directory")
        QVERIFY(QDir().mkdir(path));
    else
        f.Write(path, bytes);
    QString left;
    QVERIFY(f.InKeysDialog([&](TKeysForm* form) {
        auto* k = form->ui();
        if (list == "paste") {
            k->RecipientLine->setText(QString::fromUtf8(bytes));
            f.Click(k->AddRecipient);
            left = k->RecipientLine->text();
        } else {
            f.AddKeyFile(list == "recipients" ? k->AddRecipientFile : k->AddIdentityFile, path);
        }
        QCOMPARE(k->RecipientList->topLevelItemCount() + k->IdentityList->topLevelItemCount(), 0);
    }));
    QCOMPARE(f.boxes.size(), size_t(1));
    const QString text = f.boxes.front().text;
    QCOMPARE(text, QString(says).replace("%1", path).replace("%2", QString::fromUtf8(bytes)));
    // A secret key pasted does not stay on the screen.
    if (QTest::currentDataTag() == QString("secret key pasted")) QVERIFY(left.isEmpty());
    QVERIFY(MainForm->Keys().Recipients().empty() && MainForm->Keys().Identities().empty());
}

UI_TEST_MAIN(DialogsTest)
#include "DialogsTest.moc"

void DialogsTest::passphraseDialogShowsStrengthAndWarnsOfAWeakOne_data()
{
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("line");   // the strength line as typed
    QTest::addColumn<int>("presses");    // of OK until the dialog closes
    QTest::newRow("weak") << "password" << "password" << QString::fromUtf8("very weak \u2014 guessed in under a second")
                          << 2;
    QTest::newRow("strong") << "correct horse battery staple" << "correct horse battery staple"
                            << QString::fromUtf8("strong \u2014 guessed in centuries") << 1;
    // Not the passphrase: the window refuses it, so it is not warned of.
    QTest::newRow("weak, not the one") << "correct horse battery staple" << "password"
                                       << QString::fromUtf8("very weak \u2014 guessed in under a second") << 1;
}

void DialogsTest::passphraseDialogShowsStrengthAndWarnsOfAWeakOne()
{
    QFETCH(QString, expected);
    QFETCH(QString, typed);
    QFETCH(QString, line);
    QFETCH(int, presses);
    TPassphraseForm form(MainForm, &expected);
    form.show();
    // Masked until the user asks to see it.
    QVERIFY(!form.Show()->isChecked());
    QCOMPARE(form.Passphrase()->echoMode(), QLineEdit::Password);
    f.Toggle(form.Show());
    QCOMPARE(form.Passphrase()->echoMode(), QLineEdit::Normal);
    f.Toggle(form.Show());
    QCOMPARE(form.Passphrase()->echoMode(), QLineEdit::Password);

    QCOMPARE(form.Strength()->text(), QString());
    f.TypeAny(form.Passphrase(), typed);
    QCOMPARE(form.Strength()->text(), line);
    for (int i = 1; i <= presses; ++i) {
        QVERIFY(form.isVisible());
        f.Click(form.Buttons()->button(QDialogButtonBox::Ok));
        if (i < presses) {
            QCOMPARE(form.Strength()->text(),
                     line + ": someone who has the locked file could find this passphrase. Choose OK again to use "
                            "it anyway, or type a longer one.");
            QCOMPARE(form.result(), int(QDialog::Rejected));
        }
    }
    QVERIFY(!form.isVisible());
    QCOMPARE(form.result(), int(QDialog::Accepted));
}
