// The signature dialog and the About box, opened from the main window.
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QTimer>

#include "ui/AboutFrm.h"
#include "ui/PassphraseFrm.h"
#include "UiTestSupport.h"
#include "ui_AboutFrm.h"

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
    void signatureOutsideLatin1IsRefused();
    void eachAboutShowsANewBox();
    void passphraseDialogShowsStrengthAndWarnsOfAWeakOne_data();
    void passphraseDialogShowsStrengthAndWarnsOfAWeakOne();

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
    // The button still passes the text and closes it.
    f.Click(FirmaForm->ui()->BitBtn1);
    QVERIFY(!FirmaForm->isVisible());
    QCOMPARE(f.engine()->Signature(), std::string("ESCAP"));
    QVERIFY(f.boxes.empty());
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
