// The main window's commands: Encode and Decode through the buttons, what
// they copy into the engine, the backup box, the directory chooser and the
// Security and Enhanced boxes, and strong files.
#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QWindow>

#include <optional>

#include "ui/CommandRun.h"
#include "ui/PassphraseFrm.h"
#include "UiTestSupport.h"
#include "age/Age.h"

using uitest::WindowFixture;

class CommandsTest : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        QVERIFY(f.Start());
        f.TypePasswords();
    }
    void cleanup() { f.Stop(); }

    void encodeThenDecodeRoundTrips_data();
    void encodeThenDecodeRoundTrips();
    void boxesFeedTheirProperties();
    void settersRunInOrderBeforeTheCommand();
    void backupBoxFillsClearsAndDisables();
    void backupAppearsWhereAsked();
    void chooserCancelLeavesEverything();
    void chooserYesCreatesMissingParents();
    void chooserWithBackupOffDoesNothing();
    void chooserEmptyNameIsAnError();
    void securityTakesEffectAtTheNextCommand();
    void enhancedTakesEffectAtTheNextCommand();
    void decodedMarkersLeaveTheNextEncodeToTheBox();
    void replaceQuestionGuardsAnExistingOutput();
    void onlyTheFileAskedAboutIsReplaced_data();
    void onlyTheFileAskedAboutIsReplaced();
    void keysRunTheCommands();
    void keysRunTheCommandsFromABoxThatWantsThem();
    void textsOutsideLatin1AreRefused_data();
    void textsOutsideLatin1AreRefused();
    void emptyPasswordBoxIsRefused_data();
    void emptyPasswordBoxIsRefused();
    void latin1PasswordsAreOneByteACharacter();
    void strongLocksUnderTheTwoPartsAndOpensAgain();
    void strongEncodeNeedsTheSamePassphraseTwice_data();
    void strongEncodeNeedsTheSamePassphraseTwice();
    void runsInTheShownDirectoryWhateverTheWorkingDirectory();
    void strongEncodeLocksForRecipientsAndDecodeTriesIdentities();
    void postQuantumAndClassicKeysCannotShareAFile_data();
    void postQuantumAndClassicKeysCannotShareAFile();
    void lockedKeysAskTheirPassphraseWhenARunNeedsIt();
    void closingTheWindowWhileAKeyPassphraseIsAskedCancelsTheRun();
    void keyPassphraseIsTypedOverTheProgressDialog_data();
    void keyPassphraseIsTypedOverTheProgressDialog();
    void batchEncodesThenDecodesEachFile_data();
    void batchEncodesThenDecodesEachFile();
    void folderLockedFromTheMenuAndRestored();
    void goneFolderIsSaidOnce_data();
    void goneFolderIsSaidOnce();

private:
    WindowFixture f;
};

namespace {

// The pipeline tests' layered sample: text.plain locked as normal.vbx under
// these keys and owner and the default signature (its MANIFEST lists them).
const char* const kSampleFirst = "Amber7";
const char* const kSampleOffset1 = "p4q8r2";
const char* const kSampleSecond = "Birch9";
const char* const kSampleOffset2 = "m3n7";
const char* const kSampleOwner = "Veilbox sample owner";

QByteArray SampleFile(const char* name) { return WindowFixture::Read(QStringLiteral(VEILBOX_SAMPLES_DIR "/") + name); }

// Types the sample's passwords and offsets into their boxes.
void TypeSampleKeys(const WindowFixture& f)
{
    WindowFixture::Type(f.ui()->FirstPass, kSampleFirst);
    WindowFixture::Type(f.ui()->SecondPass, kSampleSecond);
    WindowFixture::Type(f.ui()->SOffSetNum, kSampleOffset2);
    WindowFixture::Type(f.ui()->OffSetNum, kSampleOffset1);
}

// Answers the passphrase confirmation of the next run: types text and
// presses OK, or Cancel when cancel is set. Counts the dialogs it answered.
class ConfirmAnswer {
public:
    ConfirmAnswer(QString text, bool cancel = false) : text_(std::move(text)), cancel_(cancel)
    {
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            auto* form = qobject_cast<TPassphraseForm*>(QApplication::activeModalWidget());
            if (!form || !form->isVisible()) return;
            ++answered;
            WindowFixture::TypeAny(form->Passphrase(), text_);
            const auto button = cancel_ ? QDialogButtonBox::Cancel : QDialogButtonBox::Ok;
            QTest::mouseClick(form->Buttons()->button(button), Qt::LeftButton);
        });
        timer_.start();
    }
    int answered = 0;

private:
    QString text_;
    bool cancel_;
    QTimer timer_;
};

// Answers the passphrase dialogs of locked keys during the next runs: types
// text and presses OK, or Cancel when cancel is set. Keeps each prompt.
class KeyAnswer {
public:
    KeyAnswer(QString text, bool cancel = false) : text_(std::move(text)), cancel_(cancel)
    {
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            auto* form = qobject_cast<TKeyPassphraseForm*>(QApplication::activeModalWidget());
            if (!form || !form->isVisible()) return;
            prompts << form->Prompt()->text();
            WindowFixture::TypeAny(form->Passphrase(), text_);
            const auto button = cancel_ ? QDialogButtonBox::Cancel : QDialogButtonBox::Ok;
            QTest::mouseClick(form->Buttons()->button(button), Qt::LeftButton);
        });
        timer_.start();
    }
    QStringList prompts;

private:
    QString text_;
    bool cancel_;
    QTimer timer_;
};

// An age file of plain for these keys, as any age tool writes it.
QByteArray Sealed(const std::vector<age::RecipientPtr>& to, const QByteArray& plain)
{
    age::StringSink sink;
    age::Encryptor writer(sink);
    age::EncryptOptions options;
    options.recipients = to;
    if (!writer.Begin(options).ok() ||
        !writer.Write(reinterpret_cast<const std::uint8_t*>(plain.constData()), plain.size()).ok() ||
        !writer.Finish().ok())
        return QByteArray();
    return QByteArray::fromStdString(sink.bytes);
}

// What an age file opens to with this identity; none when it does not.
std::optional<QByteArray> Opened(const QByteArray& file, age::IdentityPtr identity)
{
    age::MemorySource source(file.constData(), file.size());
    age::Decryptor reader(source);
    age::DecryptOptions options;
    options.identities = {std::move(identity)};
    if (!reader.ReadHeader().ok() || !reader.Unlock(options).ok()) return std::nullopt;
    QByteArray plain;
    std::uint8_t buffer[1 << 16];
    for (;;) {
        std::size_t got = 0;
        if (!reader.Read(buffer, sizeof buffer, got).ok()) return std::nullopt;
        if (got == 0) return plain;
        plain.append(reinterpret_cast<const char*>(buffer), static_cast<qsizetype>(got));
    }
}

QString Column(QTreeWidget* list, int column)
{
    QStringList cells;
    for (int i = 0; i < list->topLevelItemCount(); ++i) cells << list->topLevelItem(i)->text(column);
    return cells.join(", ");
}

template <class Id>
age::RecipientPtr RecipientOf(const Id& id)
{
    return std::make_shared<std::decay_t<decltype(id.Recipient())>>(id.Recipient());
}
template <class Id>
age::IdentityPtr IdentityOf(const Id& id)
{
    return std::make_shared<Id>(id);
}
template <class Id>
QByteArray SecretLine(const Id& id)
{
    const age::SecretText text = id.Encode();
    return QByteArray(text.data(), static_cast<qsizetype>(text.size())) + "\n";
}
QString PublicKey(const age::RecipientPtr& r)
{
    return QString::fromStdString(r->Encode());
}

// Lowers the scrypt work factor of the window's strong encodes, so that
// each costs milliseconds; decodes accept it as any age tool does.
struct CheapScrypt {
    CheapScrypt() { MainForm->RunHooks().strongWorkFactor = 10; }
    ~CheapScrypt() { MainForm->RunHooks().strongWorkFactor = 0; }
};

}  // namespace

void CommandsTest::encodeThenDecodeRoundTrips_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::addColumn<QString>("upperOffset");
    QTest::addColumn<QString>("lowerOffset");
    QTest::addColumn<bool>("enhanced");
    QTest::addColumn<int>("size");

    QTest::newRow("default offsets") << "Fir5t" << "2econd" << QString(VEILBOX_DEFAULT_BOX_TEXT)
                                     << QString(VEILBOX_DEFAULT_BOX_TEXT) << false << 70001;
    QTest::newRow("own keys, enhanced") << "pa55wd" << "Second" << "9" << "zz" << true << 30000;
    QTest::newRow("6 bytes") << "ab" << "cd" << "ef" << "gh" << false << 6;
    QTest::newRow("emptied offsets") << "one" << "two" << "" << "" << true << 12345;
}

void CommandsTest::encodeThenDecodeRoundTrips()
{
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(QString, upperOffset);
    QFETCH(QString, lowerOffset);
    QFETCH(bool, enhanced);
    QFETCH(int, size);
    auto* ui = f.ui();
    const QByteArray plain = f.Sample(size, 9);
    f.Write("data.bin", plain);
    ui->FileListBox->refresh();

    f.Type(ui->FirstPass, first);
    f.Type(ui->SecondPass, second);
    f.Type(ui->SOffSetNum, upperOffset);
    f.Type(ui->OffSetNum, lowerOffset);
    f.Type(ui->OwnerName, "Holder");
    QVERIFY(f.Select("data.bin"));
    if (ui->cbEnhanced->isChecked() != enhanced) f.Toggle(ui->cbEnhanced);

    f.Click(ui->SpeedButton1);
    QCOMPARE(f.Texts(), QStringList());
    QCOMPARE(f.Listed(), QStringList{"data.bin.Crypto"});
    QVERIFY(ui->FileListBox->selectedItems().isEmpty());
    QVERIFY(f.CurrentIsShown());
    // The refresh runs no selection: the status box still shows the input.
    QCOMPARE(ui->FileStatus->text(), QString("File Free"));

    QVERIFY(f.Select("data.bin.Crypto"));
    QCOMPARE(ui->FileStatus->text(), QString("File Locked"));
    QCOMPARE(ui->FileOwner->text(), QString("Holder"));
    QCOMPARE(ui->cbEnhanced->isChecked(), enhanced);
    f.Type(ui->OuterFileName, "data.bin");
    f.Click(ui->SpeedButton2);
    QCOMPARE(f.Texts(), QStringList());
    QCOMPARE(f.Listed(), QStringList{"data.bin"});
    QCOMPARE(f.Read("data.bin"), plain);
    QVERIFY(ui->FileListBox->selectedItems().isEmpty());

    // Pressing again right after a command: nothing is selected. The
    // output name is the file just written, so the replace question comes
    // first; Yes lets the engine refuse the empty input.
    f.answers = {QMessageBox::Yes};
    f.Click(ui->SpeedButton1);
    QCOMPARE(f.Texts(), QStringList({"The file \"data.bin\" already exists.\nDo you want to replace it?",
                                     "File not exist!"}));
    QCOMPARE(f.Read("data.bin"), plain);
}

void CommandsTest::boxesFeedTheirProperties()
{
    auto* ui = f.ui();
    const QByteArray plain = SampleFile("text.plain");
    QVERIFY(!plain.isEmpty());
    f.Write("doc.txt", plain);
    ui->FileListBox->refresh();

    TypeSampleKeys(f);
    f.Type(ui->OwnerName, kSampleOwner);
    QVERIFY(f.Select("doc.txt"));
    f.Type(ui->OuterFileName, "sealed.out");
    f.Click(ui->SpeedButton1);

    TMxCrypto* e = f.engine();
    QCOMPARE(QString::fromStdString(e->OffSet2()), QString(kSampleOffset2));
    QCOMPARE(QString::fromStdString(e->OffSet1()), QString(kSampleOffset1));
    QCOMPARE(QString::fromStdString(e->File_In()), QString("doc.txt"));  // a bare name
    QCOMPARE(QString::fromStdString(e->File_Out()), QString("sealed.out"));
    QVERIFY(!e->Backup());
    QCOMPARE(f.Listed(), QStringList{"sealed.out"});
    // Each password and offset locked its own layer, and the owner went
    // into the headers: the sample's very bytes.
    QCOMPARE(f.Read("sealed.out"), SampleFile("normal.vbx"));

    // The two offset boxes are not interchangeable between encode and decode.
    QVERIFY(f.Select("sealed.out"));
    f.Type(ui->OuterFileName, "doc.txt");
    f.Type(ui->SOffSetNum, kSampleOffset1);
    f.Type(ui->OffSetNum, kSampleOffset2);
    f.Click(ui->SpeedButton2);
    QCOMPARE(f.Texts(), QStringList{"Password incorrect"});
    QCOMPARE(f.Listed(), QStringList{"sealed.out"});

    f.boxes.clear();
    f.Type(ui->SOffSetNum, kSampleOffset2);
    f.Type(ui->OffSetNum, kSampleOffset1);
    QVERIFY(f.Select("sealed.out"));
    f.Type(ui->OuterFileName, "doc.txt");
    f.Click(ui->SpeedButton2);
    QCOMPARE(f.Texts(), QStringList());
    QCOMPARE(f.Read("doc.txt"), plain);

    // An output name with a directory part writes there.
    QDir().mkdir("out");
    QVERIFY(f.Select("doc.txt"));
    f.Type(ui->OuterFileName, f.Path("out/doc.sealed"));
    f.Click(ui->SpeedButton1);
    QVERIFY(QFile::exists("out/doc.sealed"));
    QVERIFY(!QFile::exists("doc.txt"));
}

void CommandsTest::settersRunInOrderBeforeTheCommand()
{
    auto* ui = f.ui();
    // No file selected: the owner's message comes first, then the engine's,
    // and the message does not stop the command.
    f.Type(ui->OwnerName, "ABCDEFGHIJKLMNOPQRSTU");
    f.Click(ui->SpeedButton1);
    QCOMPARE(f.Texts(), QStringList({"Max 20 char.", "File not exist!"}));
    QCOMPARE(QString::fromStdString(f.engine()->Owner()), QString("ABCDEFGHIJKLMNOPQRST"));
    QCOMPARE(QString::fromStdString(f.engine()->File_In()), QString());

    // Offsets and passwords changed since that command reach the next one:
    // the sample opens under its keys.
    f.boxes.clear();
    f.Type(ui->OwnerName, "");
    TypeSampleKeys(f);
    f.Write("sample.Crypto", SampleFile("normal.vbx"));
    ui->FileListBox->refresh();
    QVERIFY(f.Select("sample.Crypto"));
    f.Type(ui->OuterFileName, "sample");
    f.Click(ui->SpeedButton2);
    QCOMPARE(f.Texts(), QStringList());
    QCOMPARE(f.Read("sample"), SampleFile("text.plain"));
    QCOMPARE(f.Listed(), QStringList{"sample"});
}

void CommandsTest::backupBoxFillsClearsAndDisables()
{
    auto* ui = f.ui();
    f.Write("report.doc", "text");
    ui->FileListBox->refresh();

    // No selection: ".Backup" alone, and the shown directory.
    f.Toggle(ui->BackupYN);
    QCOMPARE(ui->BckFileName->text(), QString(".Backup"));
    QCOMPARE(ui->BckDirectory->text(), f.root());
    QVERIFY(ui->BckFileName->isEnabled() && ui->BckDirectory->isEnabled());

    QVERIFY(f.Select("report.doc"));
    QCOMPARE(ui->BckFileName->text(), QString("report.doc.Backup"));

    f.Toggle(ui->BackupYN);
    QCOMPARE(ui->BckFileName->text(), QString("Backup Disabled"));
    QCOMPARE(ui->BckDirectory->text(), QString());
    QVERIFY(!ui->BckFileName->isEnabled() && !ui->BckDirectory->isEnabled());
    // Selecting with the backup off leaves the boxes alone.
    QVERIFY(f.Select("report.doc"));
    QCOMPARE(ui->BckFileName->text(), QString("Backup Disabled"));
    QVERIFY(!ui->BckFileName->isEnabled());
}

void CommandsTest::backupAppearsWhereAsked()
{
    auto* ui = f.ui();
    const QByteArray plain = f.Sample(40000, 4);
    f.Write("a.doc", plain);
    f.Write("b.doc", plain);
    ui->FileListBox->refresh();

    QVERIFY(f.Select("a.doc"));
    f.Toggle(ui->BackupYN);
    f.Type(ui->BckDirectory, f.Path("keep/deep"));
    f.Click(ui->SpeedButton1);
    QCOMPARE(f.Texts(), QStringList());
    QVERIFY(f.engine()->Backup());
    QCOMPARE(QString::fromStdString(f.engine()->BackupDir()), f.Path("keep/deep/"));
    QCOMPARE(f.Read("keep/deep/a.doc.Backup"), plain);
    QVERIFY(!QFile::exists("a.doc"));

    // Backup off: the next command makes none, and the settings of the
    // last backup stay in the engine.
    f.Toggle(ui->BackupYN);
    QVERIFY(f.Select("b.doc"));
    f.Click(ui->SpeedButton1);
    QVERIFY(!f.engine()->Backup());
    QCOMPARE(QString::fromStdString(f.engine()->BackupFileName()), QString("a.doc.Backup"));
    QCOMPARE(QDir("keep/deep").entryList(QDir::Files), QStringList{"a.doc.Backup"});
    QVERIFY(QFile::exists("b.doc.Crypto"));
}

void CommandsTest::chooserCancelLeavesEverything()
{
    auto* ui = f.ui();
    QDir().mkpath("elsewhere");
    const QByteArray plain = f.Sample(900, 6);
    f.Write("keep.doc", plain);
    ui->FileListBox->refresh();
    QVERIFY(f.Select("keep.doc"));
    f.Toggle(ui->BackupYN);
    f.Type(ui->BckDirectory, f.Path("mine"));

    int calls = 0;
    QString browsed;
    SetChooserHook([&](TDirectoryChooser& chooser) {
        ++calls;
        QCOMPARE(chooser.windowTitle(), QString("Select Directory"));
        // Each label names its control (its "&" is a mnemonic, not shown).
        for (QLabel* label : chooser.findChildren<QLabel*>()) {
            QVERIFY2(label->buddy(), qPrintable(label->text()));
            QVERIFY(!label->buddy()->accessibleName().contains('&'));
            QVERIFY(!label->buddy()->accessibleName().isEmpty());
        }
        QCOMPARE(chooser.nameBox()->text(), f.root());
        QVERIFY(f.OpenDirectory(chooser.directoryList(), f.Path("elsewhere")));
        QCOMPARE(chooser.nameBox()->text(), f.Path("elsewhere"));
        browsed = QDir::currentPath();
        f.Click(chooser.cancelButton());
    });
    f.DoubleClick(ui->Label3);
    QCOMPARE(calls, 1);
    QCOMPARE(browsed, f.Path("elsewhere"));
    QCOMPARE(ui->BckDirectory->text(), f.Path("mine"));
    QVERIFY(f.CurrentIsShown());
    QCOMPARE(QDir::currentPath(), f.root());
    QVERIFY(f.boxes.empty());

    // Encode still works on the file selected in the main window.
    f.Click(ui->SpeedButton1);
    QCOMPARE(f.Texts(), QStringList());
    QVERIFY(QFile::exists("keep.doc.Crypto"));
    QCOMPARE(f.Read("mine/keep.doc.Backup"), plain);
}

void CommandsTest::chooserYesCreatesMissingParents()
{
    auto* ui = f.ui();
    QDir().mkpath("elsewhere");
    f.Toggle(ui->BackupYN);
    const QString typed = f.Path("new/parent/child");

    bool stayedOpenAfterNo = false;
    SetChooserHook([&](TDirectoryChooser& chooser) {
        QVERIFY(f.OpenDirectory(chooser.directoryList(), f.Path("elsewhere")));
        f.Type(chooser.nameBox(), typed);
        f.answers = {QMessageBox::No, QMessageBox::Yes};
        f.Click(chooser.okButton());  // No: the chooser stays
        stayedOpenAfterNo = chooser.isVisible();
        f.Click(chooser.okButton());  // Yes
    });
    f.DoubleClick(ui->Label3);

    QVERIFY(stayedOpenAfterNo);
    QCOMPARE(f.boxes.size(), size_t(2));
    QCOMPARE(f.boxes[0].text, QString("The specified directory does not exist. Create it?"));
    QCOMPARE(f.boxes[1].text, f.boxes[0].text);
    QVERIFY(QFileInfo(typed).isDir());
    QCOMPARE(ui->BckDirectory->text(), typed);
    QVERIFY(f.CurrentIsShown());

    // An existing directory is taken without a question; a relative name
    // is created under the directory browsed and comes back as a full path.
    f.boxes.clear();
    SetChooserHook([&](TDirectoryChooser& chooser) {
        QVERIFY(f.OpenDirectory(chooser.directoryList(), f.Path("elsewhere")));
        f.Type(chooser.nameBox(), "rel/dir");
        f.answers = {QMessageBox::Yes};
        f.Click(chooser.okButton());
    });
    f.DoubleClick(ui->Label3);
    QCOMPARE(f.Texts(), QStringList{"The specified directory does not exist. Create it?"});
    QVERIFY(QFileInfo(f.Path("elsewhere/rel/dir")).isDir());
    QCOMPARE(ui->BckDirectory->text(), f.Path("elsewhere/rel/dir"));
    QVERIFY(f.CurrentIsShown());

    f.boxes.clear();
    SetChooserHook([&](TDirectoryChooser& chooser) {
        QVERIFY(f.OpenDirectory(chooser.directoryList(), f.Path("elsewhere")));
        f.Click(chooser.okButton());
    });
    f.DoubleClick(ui->Label3);
    QVERIFY(f.boxes.empty());
    QCOMPARE(ui->BckDirectory->text(), f.Path("elsewhere"));
}

void CommandsTest::chooserWithBackupOffDoesNothing()
{
    int calls = 0;
    SetChooserHook([&](TDirectoryChooser& chooser) {
        ++calls;
        f.Click(chooser.cancelButton());
    });
    f.DoubleClick(f.ui()->Label3);
    QCOMPARE(calls, 0);
    f.Toggle(f.ui()->BackupYN);
    f.DoubleClick(f.ui()->Label3);
    QCOMPARE(calls, 1);
}

void CommandsTest::chooserEmptyNameIsAnError()
{
    auto* ui = f.ui();
    f.Toggle(ui->BackupYN);
    SetChooserHook([&](TDirectoryChooser& chooser) {
        QVERIFY(f.OpenDirectory(chooser.directoryList(), "/"));
        f.Type(chooser.nameBox(), "");
        f.answers = {QMessageBox::Yes};
        f.Click(chooser.okButton());
    });
    f.DoubleClick(ui->Label3);
    QCOMPARE(f.boxes.size(), size_t(2));
    QCOMPARE(f.boxes[1].caption, QString("Veilbox"));
    QCOMPARE(f.boxes[1].icon, QMessageBox::Critical);
    QCOMPARE(f.boxes[1].text, QString("Unable to create directory"));
    QCOMPARE(ui->BckDirectory->text(), f.root());
    QVERIFY(f.CurrentIsShown());
}

void CommandsTest::securityTakesEffectAtTheNextCommand()
{
    auto* ui = f.ui();
    // A descriptor held open on the input shows what happened to its bytes
    // before its name was deleted.
    const QByteArray plain = f.Sample(2000, 8);
    f.Write("one.doc", plain);
    f.Write("two.doc", plain);
    QFile one("one.doc");
    QFile two("two.doc");
    QVERIFY(one.open(QIODevice::ReadOnly));
    QVERIFY(two.open(QIODevice::ReadOnly));
    ui->FileListBox->refresh();

    f.Toggle(ui->CheckSecurity);
    QVERIFY(f.engine()->Security());
    QVERIFY(f.Select("one.doc"));
    f.Click(ui->SpeedButton1);
    QVERIFY(!QFile::exists("one.doc"));
    QCOMPARE(one.readAll(), QByteArray(plain.size(), '\0'));

    f.Toggle(ui->CheckSecurity);
    QVERIFY(!f.engine()->Security());
    QVERIFY(f.Select("two.doc"));
    f.Click(ui->SpeedButton1);
    QVERIFY(!QFile::exists("two.doc"));
    QCOMPARE(two.readAll(), plain);
    QCOMPARE(f.Texts(), QStringList());
}

void CommandsTest::enhancedTakesEffectAtTheNextCommand()
{
    auto* ui = f.ui();
    f.Write("one.doc", "first");
    f.Write("two.doc", "second");
    ui->FileListBox->refresh();

    // Selecting a free file clears the box; checking it after the selection
    // encodes in enhanced mode.
    QVERIFY(f.Select("one.doc"));
    f.Toggle(ui->cbEnhanced);
    QVERIFY(f.engine()->Ehnanced());
    f.Click(ui->SpeedButton1);
    QCOMPARE(f.Read("one.doc.Crypto").mid(5, 1), QByteArray("N"));

    QVERIFY(f.Select("two.doc"));
    QVERIFY(!ui->cbEnhanced->isChecked());
    QVERIFY(!f.engine()->Ehnanced());
    f.Click(ui->SpeedButton1);
    QCOMPARE(f.Read("two.doc.Crypto").mid(5, 1), QByteArray("D"));
    QCOMPARE(f.Texts(), QStringList());
}

// A decode follows each file's marker; the mode of the next encode is still
// the box's: a batch of enhanced files decoded with the box clear encodes
// back in normal mode.
void CommandsTest::decodedMarkersLeaveTheNextEncodeToTheBox()
{
    auto* ui = f.ui();
    const QStringList names{"one.doc", "two.doc"};
    for (const QString& name : names) {
        f.Write(name, f.Sample(1500, 3));
        f.Lock(name, name + ".Crypto", "Keeper", true);
    }
    f.TypePasswords();
    QVERIFY(!ui->cbEnhanced->isChecked());
    QVERIFY(f.Drop(MainForm, {f.Path("one.doc.Crypto"), f.Path("two.doc.Crypto")}));
    f.Click(ui->SpeedButton2);
    for (const QString& name : names) QCOMPARE(f.Read(name), f.Sample(1500, 3));

    f.Click(ui->SpeedButton1);
    QVERIFY(!ui->cbEnhanced->isChecked());
    for (const QString& name : names) {
        QVERIFY(!QFile::exists(name));
        QCOMPARE(f.Read(name + ".Crypto").mid(5, 1), QByteArray("D"));
    }
}

void CommandsTest::replaceQuestionGuardsAnExistingOutput()
{
    auto* ui = f.ui();
    const QByteArray plain = f.Sample(3000, 1);
    const QByteArray older = "an older file of the user's";
    f.Write("in.doc", plain);
    f.Write("in.doc.Crypto", older);
    ui->FileListBox->refresh();
    const QString question = "The file \"in.doc.Crypto\" already exists.\nDo you want to replace it?";

    // No (also what Enter gives): nothing else happens, not even the
    // copying of the boxes into the engine.
    QVERIFY(f.Select("in.doc"));
    f.Type(ui->OwnerName, "Someone");
    const std::string ownerBefore = f.engine()->Owner();
    f.answers = {QMessageBox::No};
    f.Click(ui->SpeedButton1);
    QCOMPARE(f.Texts(), QStringList{question});
    QCOMPARE(f.boxes[0].caption, QString("Veilbox"));
    QCOMPARE(f.boxes[0].icon, QMessageBox::Question);
    QCOMPARE(f.boxes[0].buttons, QMessageBox::Yes | QMessageBox::No);
    QCOMPARE(f.boxes[0].defaultButton, QMessageBox::No);
    QCOMPARE(f.Read("in.doc.Crypto"), older);
    QCOMPARE(f.Read("in.doc"), plain);
    QCOMPARE(QString::fromStdString(f.engine()->File_Out()), QString());
    QCOMPARE(f.engine()->Owner(), ownerBefore);
    // The selection stays, as nothing ran.
    QCOMPARE(MainForm->SelectedPath(), f.Path("in.doc"));

    // Decode asks the same way.
    f.boxes.clear();
    f.answers = {QMessageBox::No};
    f.Click(ui->SpeedButton2);
    QCOMPARE(f.Texts(), QStringList{question});

    // Yes: the engine runs and replaces it.
    f.boxes.clear();
    f.answers = {QMessageBox::Yes};
    f.Click(ui->SpeedButton1);
    QCOMPARE(f.Texts(), QStringList{question});
    QVERIFY(!QFile::exists("in.doc"));
    QCOMPARE(f.Read("in.doc.Crypto").size(), plain.size() + 58);

    // A name that does not exist is not asked about.
    f.boxes.clear();
    QVERIFY(f.Select("in.doc.Crypto"));
    f.Type(ui->OuterFileName, "in.doc");
    f.Click(ui->SpeedButton2);
    QCOMPARE(f.Texts(), QStringList());
    QCOMPARE(f.Read("in.doc"), plain);

    // An existing backup is asked about the same way: No keeps everything,
    // Yes lets the run replace it.
    f.Write("in.doc.Backup", older);
    ui->FileListBox->refresh();
    QVERIFY(f.Select("in.doc"));
    f.Toggle(ui->BackupYN);
    const QString backupQuestion =
        "The file \"" + f.Path("in.doc.Backup") + "\" already exists.\nDo you want to replace it?";
    f.boxes.clear();
    f.answers = {QMessageBox::No};
    f.Click(ui->SpeedButton1);
    QCOMPARE(f.Texts(), QStringList{backupQuestion});
    QCOMPARE(f.Read("in.doc"), plain);
    QCOMPARE(f.Read("in.doc.Backup"), older);
    f.boxes.clear();
    f.answers = {QMessageBox::Yes};
    f.Click(ui->SpeedButton1);
    QCOMPARE(f.Texts(), QStringList{backupQuestion});
    QCOMPARE(f.Read("in.doc.Backup"), plain);
    QVERIFY(!QFile::exists("in.doc"));
}

void CommandsTest::onlyTheFileAskedAboutIsReplaced_data()
{
    QTest::addColumn<bool>("backup");
    QTest::newRow("output") << false;
    QTest::newRow("backup") << true;
}

// Another file takes the name while the question is open: Yes was about the
// file the user was asked about, so the other one stays and nothing runs.
void CommandsTest::onlyTheFileAskedAboutIsReplaced()
{
    QFETCH(bool, backup);
    auto* ui = f.ui();
    const QByteArray plain = f.Sample(3000, 3);
    const QString name = backup ? "in.doc.Backup" : "in.doc.Crypto";
    f.Write("in.doc", plain);
    f.Write(name, "the file the user was asked about");
    ui->FileListBox->refresh();
    if (backup) f.Toggle(ui->BackupYN);
    QVERIFY(f.Select("in.doc"));
    if (backup) ui->OuterFileName->setText("elsewhere.Crypto");

    QStringList texts;
    ui::SetBoxHook([&](const ui::BoxRequest& r) {
        texts << r.text;
        if (r.icon != QMessageBox::Question) return QMessageBox::Ok;
        f.Write("newer", "a newer file of that name");
        if (::rename("newer", name.toLocal8Bit().constData()) != 0) texts << "rename failed";
        return QMessageBox::Yes;
    });
    f.Click(ui->SpeedButton1);
    const QString what = backup ? "The backup file \"" + f.Path(name) : "The output file \"" + name;
    QCOMPARE(texts, (QStringList{"The file \"" + (backup ? f.Path(name) : name) +
                                     "\" already exists.\nDo you want to replace it?",
                                 what + "\" exists and replacing it was not agreed to. Nothing was done."}));
    QCOMPARE(f.Read(name), QByteArray("a newer file of that name"));
    QCOMPARE(f.Read("in.doc"), plain);
    QCOMPARE(f.Listed(), (QStringList{"in.doc", name}));  // no output written
}

void CommandsTest::keysRunTheCommands()
{
    auto* ui = f.ui();
    const QByteArray plain = f.Sample(1000, 3);
    f.Write("key.doc", plain);
    ui->FileListBox->refresh();
    QVERIFY(ui->SpeedButton1->toolTip().contains("Ctrl+E"));
    QVERIFY(ui->SpeedButton2->toolTip().contains("Ctrl+D"));

    // Ctrl+E from a box that takes text.
    QVERIFY(f.Select("key.doc"));
    ui->OwnerName->setFocus();
    QTest::keyClick(ui->OwnerName, Qt::Key_E, Qt::ControlModifier);
    QCOMPARE(f.Texts(), QStringList());
    QCOMPARE(f.Listed(), QStringList{"key.doc.Crypto"});

    // Ctrl+D from the box being typed in (a box that could take Ctrl+D
    // for itself).
    QVERIFY(f.Select("key.doc.Crypto"));
    f.Type(ui->OuterFileName, "key.doc");
    QTest::keyClick(ui->OuterFileName, Qt::Key_D, Qt::ControlModifier);
    QCOMPARE(ui->OuterFileName->text(), QString("key.doc"));
    QCOMPARE(f.Texts(), QStringList());
    QCOMPARE(f.Read("key.doc"), plain);

    // Encode and Decode take no focus, so these keys are the keyboard's
    // way to them from wherever it is: the file list, a check box.
    QVERIFY(f.Select("key.doc"));
    QCOMPARE(QApplication::focusWidget(), ui->FileListBox);
    QTest::keyClick(ui->FileListBox, Qt::Key_E, Qt::ControlModifier);
    QCOMPARE(f.Listed(), QStringList{"key.doc.Crypto"});
    QVERIFY(f.Select("key.doc.Crypto"));
    f.Type(ui->OuterFileName, "key.doc");
    ui->CheckSecurity->setFocus();
    QTest::keyClick(ui->CheckSecurity, Qt::Key_D, Qt::ControlModifier);
    QCOMPARE(f.Read("key.doc"), plain);
    QCOMPARE(f.Texts(), QStringList());
}

namespace {

// A text box as it is on desktops whose key scheme gives Ctrl+E (end of
// line) and Ctrl+D (delete) to line edits: it claims both before any
// shortcut may see them. The offscreen platform's scheme has no such keys,
// so the test puts the claim in itself.
class EditingKeys : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::ShortcutOverride) {
            auto* key = static_cast<QKeyEvent*>(event);
            if (key->modifiers() == Qt::ControlModifier && (key->key() == Qt::Key_E || key->key() == Qt::Key_D))
                event->accept();
        }
        return false;
    }
};

}  // namespace

void CommandsTest::keysRunTheCommandsFromABoxThatWantsThem()
{
    auto* ui = f.ui();
    const QByteArray plain = f.Sample(1000, 8);
    f.Write("box.doc", plain);
    ui->FileListBox->refresh();
    EditingKeys claim;
    ui->FirstPass->installEventFilter(&claim);

    // Ctrl+E with the cursor in the first password box: the run starts.
    QVERIFY(f.Select("box.doc"));
    ui->FirstPass->setFocus();
    ui->FirstPass->setCursorPosition(0);
    QTest::keyClick(ui->FirstPass, Qt::Key_E, Qt::ControlModifier);
    QCOMPARE(f.Texts(), QStringList());
    QCOMPARE(f.Listed().filter("box.doc"), QStringList{"box.doc.Crypto"});
    QCOMPARE(ui->FirstPass->text(), QString(WindowFixture::kFirstPart));

    // Ctrl+D there decodes, and deletes no character of the box.
    QVERIFY(f.Select("box.doc.Crypto"));
    f.Type(ui->OuterFileName, "box.doc");
    ui->FirstPass->setFocus();
    ui->FirstPass->setCursorPosition(0);
    QTest::keyClick(ui->FirstPass, Qt::Key_D, Qt::ControlModifier);
    QCOMPARE(f.Texts(), QStringList());
    QCOMPARE(f.Read("box.doc"), plain);
    QCOMPARE(ui->FirstPass->text(), QString(WindowFixture::kFirstPart));
}

void CommandsTest::textsOutsideLatin1AreRefused_data()
{
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("named");
    QTest::newRow("first password") << "FirstPass" << "The \"First Part:\" box";
    QTest::newRow("second password") << "SecondPass" << "The \"Second Part:\" box";
    QTest::newRow("upper offset") << "SOffSetNum" << "The upper \"OffSet Number:\" box";
    QTest::newRow("lower offset") << "OffSetNum" << "The lower \"OffSet Number:\" box";
    QTest::newRow("owner") << "OwnerName" << "The \"Owner:\" box";
}

void CommandsTest::textsOutsideLatin1AreRefused()
{
    QFETCH(QString, box);
    QFETCH(QString, named);
    auto* ui = f.ui();
    const QByteArray plain = f.Sample(500, 2);
    f.Write("cy.doc", plain);
    f.Write("cy.doc.Crypto", "an older output");
    ui->FileListBox->refresh();
    QVERIFY(f.Select("cy.doc"));
    auto* edit = MainForm->findChild<QLineEdit*>(box);
    QVERIFY(edit);
    // Two different Cyrillic passwords would both have become "??????".
    f.TypeAny(edit, QString::fromUtf8("\xd0\xbf\xd0\xb0\xd1\x80\xd0\xbe\xd0\xbb\xd1\x8c"));
    QCOMPARE(edit->text().size(), 6);

    for (QToolButton* command : {ui->SpeedButton1, ui->SpeedButton2}) {
        f.boxes.clear();
        f.Click(command);
        // Named, before anything else is asked; nothing starts.
        QCOMPARE(f.boxes.size(), size_t(1));
        QVERIFY2(f.boxes[0].text.startsWith(named + " holds a character that is not Latin-1"),
                 qPrintable(f.boxes[0].text));
        QVERIFY(f.boxes[0].text.endsWith("Nothing was done."));
        QCOMPARE(f.boxes[0].caption, QString("Information"));
        QCOMPARE(QApplication::focusWidget(), edit);
        QCOMPARE(f.Read("cy.doc"), plain);
        QCOMPARE(f.Read("cy.doc.Crypto"), QByteArray("an older output"));
    }
}

void CommandsTest::emptyPasswordBoxIsRefused_data()
{
    QTest::addColumn<char>("action");
    QTest::addColumn<bool>("firstEmpty");
    QTest::addColumn<bool>("secondEmpty");
    QTest::addColumn<QString>("text");
    const QString first = "The \"First Part:\" box is empty: a locked file needs both passwords. Nothing was done.";
    const QString second = "The \"Second Part:\" box is empty: a locked file needs both passwords. Nothing was done.";
    const QString both = "The \"First Part:\" and \"Second Part:\" boxes are empty: a locked file needs both "
                         "passwords. Nothing was done.";
    for (const char action : {'c', 'd'}) {
        const QByteArray verb = action == 'c' ? "encode" : "decode";
        QTest::newRow(verb + ", first empty") << action << true << false << first;
        QTest::newRow(verb + ", second empty") << action << false << true << second;
        QTest::newRow(verb + ", both empty") << action << true << true << both;
    }
}

void CommandsTest::emptyPasswordBoxIsRefused()
{
    QFETCH(char, action);
    QFETCH(bool, firstEmpty);
    QFETCH(bool, secondEmpty);
    QFETCH(QString, text);
    auto* ui = f.ui();
    const QByteArray plain = f.Sample(3000, 2);
    f.Write("in.doc", plain);
    f.Write("lk.doc", plain);
    f.Lock("lk.doc", "lk.Crypto", "Holder", false);
    ui->FileListBox->refresh();
    const QByteArray locked = f.Read("lk.Crypto");
    const QStringList before = QDir().entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);

    QVERIFY(f.Select(action == 'c' ? "in.doc" : "lk.Crypto"));
    // The decode's output name exists: the refusal comes before the replace
    // question too.
    if (action == 'd') f.Type(ui->OuterFileName, "in.doc");
    if (firstEmpty) f.Type(ui->FirstPass, QString());
    if (secondEmpty) f.Type(ui->SecondPass, QString());
    ui->FileListBox->setFocus();
    f.Click(action == 'c' ? ui->SpeedButton1 : ui->SpeedButton2);

    QCOMPARE(f.Texts(), QStringList{text});
    QCOMPARE(f.boxes[0].caption, QString("Information"));
    QCOMPARE(f.boxes[0].icon, QMessageBox::Information);
    QCOMPARE(QApplication::focusWidget(), firstEmpty ? ui->FirstPass : ui->SecondPass);
    QCOMPARE(QDir().entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), before);
    QCOMPARE(f.Read("in.doc"), plain);
    QCOMPARE(f.Read("lk.Crypto"), locked);
}

void CommandsTest::latin1PasswordsAreOneByteACharacter()
{
    auto* ui = f.ui();
    const QByteArray plain = f.Sample(4000, 6);
    f.Write("l1.doc", plain);
    ui->FileListBox->refresh();
    f.TypeAny(ui->FirstPass, QString::fromUtf8("p\xc3\xa4ss"));                          // päss
    f.TypeAny(ui->SecondPass, QString::fromUtf8("\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"));  // 6 × é
    QVERIFY(f.Select("l1.doc"));
    f.Click(ui->SpeedButton1);
    QCOMPARE(f.Texts(), QStringList());

    // The engine, given the Latin-1 bytes, opens it.
    TMxCrypto other(nullptr);
    other.SetOffSet1(VEILBOX_DEFAULT_BOX_TEXT);
    other.SetOffSet2(VEILBOX_DEFAULT_BOX_TEXT);
    other.SetPassword1("p\xe4ss");
    other.SetPassword2(std::string(6, '\xe9'));
    other.SetFile_In("l1.doc.Crypto");
    other.SetFile_Out("l1.back");
    other.Execute('d');
    QCOMPARE(f.Texts(), QStringList());
    QCOMPARE(f.Read("l1.back"), plain);
}

void CommandsTest::strongLocksUnderTheTwoPartsAndOpensAgain()
{
    CheapScrypt cheap;
    auto* ui = f.ui();
    const QByteArray plain = f.Sample(70001, 4);
    f.Write("plan.txt", plain);
    f.Write("old.doc", "older");
    f.Lock("old.doc", "old.doc.Crypto", "Holder", false);  // a layered file beside it
    ui->FileListBox->refresh();

    // Strong turns off what only the layered format uses and lets the
    // password boxes hold a passphrase's parts.
    QVERIFY(f.Select("plan.txt"));
    f.Toggle(ui->cbStrong);
    for (QWidget* w : {static_cast<QWidget*>(ui->SOffSetNum), static_cast<QWidget*>(ui->OffSetNum),
                       static_cast<QWidget*>(ui->OwnerName), static_cast<QWidget*>(ui->cbEnhanced)})
        QVERIFY2(!w->isEnabled(), qPrintable(w->objectName()));
    QCOMPARE(ui->FirstPass->maxLength(), 128);
    QCOMPARE(ui->OuterFileName->text(), QString("plan.txt.age"));
    // Longer than a layered password, outside Latin-1, with spaces.
    const QString first = QString::fromUtf8("correct horse \u20ac");
    const QString second = QStringLiteral(" battery");
    f.TypeAny(ui->FirstPass, first);
    f.TypeAny(ui->SecondPass, second);
    QCOMPARE(ui->FirstPass->text(), first);
    {
        ConfirmAnswer answer(first + second);
        f.Click(ui->SpeedButton1);
        QCOMPARE(answer.answered, 1);
    }
    QCOMPARE(f.Texts(), QStringList());
    QVERIFY(!QFile::exists("plan.txt"));
    const QByteArray locked = f.Read("plan.txt.age");
    QVERIFY(locked.startsWith("age-encryption.org/v1\n-> scrypt "));
    QVERIFY(!locked.contains("correct"));

    // The passphrase is the two parts together, as UTF-8: the engine alone
    // opens it so.
    {
        veilbox::RunRequest request;
        request.action = veilbox::Action::Decode;
        request.input = "plan.txt.age";
        request.output = "copy.txt";
        request.strong.passphrase = age::SecretFrom((first + second).toUtf8().toStdString());
        request.key1 = "unused";
        const veilbox::RunResult result = veilbox::Run(request);
        QVERIFY(result.outcome == veilbox::Outcome::Done);
        QCOMPARE(f.Read("copy.txt"), plain);
        QVERIFY(QFile::remove("copy.txt"));
        f.Write("plan.txt.age", locked);  // the run deleted it
        ui->FileListBox->refresh();
    }

    // Selecting a layered file leaves strong mode; an age file enters it,
    // shown as locked with no owner, and proposes its name without ".age".
    QVERIFY(f.Select("old.doc.Crypto"));
    QVERIFY(!ui->cbStrong->isChecked());
    QVERIFY(ui->OffSetNum->isEnabled());
    QCOMPARE(ui->FirstPass->maxLength(), 6);
    QCOMPARE(ui->FileOwner->text(), QString("Holder"));
    QVERIFY(f.Select("plan.txt.age"));
    QCOMPARE(ui->FileStatus->text(), QString("File Locked"));
    QVERIFY(ui->cbStrong->isChecked());
    QVERIFY(!ui->cbEnhanced->isChecked());
    QCOMPARE(ui->FileOwner->text(), QString());
    QCOMPARE(ui->OuterFileName->text(), QString("plan.txt"));

    // A wrong passphrase writes nothing and keeps the locked file; the
    // right one restores the bytes. Decode asks for no confirmation.
    f.TypeAny(ui->FirstPass, first);
    f.TypeAny(ui->SecondPass, QStringLiteral(" batterY"));
    ConfirmAnswer none(QString(), true);
    f.Click(ui->SpeedButton2);
    QCOMPARE(f.Texts(), QStringList{"Password incorrect"});
    QCOMPARE(f.Listed(), (QStringList{"old.doc.Crypto", "plan.txt.age"}));
    QCOMPARE(f.Read("plan.txt.age"), locked);
    f.boxes.clear();
    QVERIFY(f.Select("plan.txt.age"));  // a run ends with the list read afresh
    f.TypeAny(ui->SecondPass, second);
    f.Click(ui->SpeedButton2);
    QCOMPARE(f.Texts(), QStringList());
    QCOMPARE(f.Read("plan.txt"), plain);
    QVERIFY(!QFile::exists("plan.txt.age"));
    QCOMPARE(none.answered, 0);
}

void CommandsTest::strongEncodeNeedsTheSamePassphraseTwice_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("again");  // typed in the confirmation
    QTest::addColumn<bool>("cancel");
    QTest::addColumn<int>("dialogs");
    QTest::addColumn<QStringList>("texts");
    QTest::newRow("mismatch") << "secret" << "secreT" << false << 1
                              << QStringList{"The passphrases do not match. Nothing was done."};
    QTest::newRow("cancelled") << "secret" << "secret" << true << 1 << QStringList{};
    QTest::newRow("empty") << "" << "" << false << 0
                           << QStringList{"The passphrase is empty: type the First Part, the Second Part or both. "
                                          "Nothing was done."};
}

void CommandsTest::strongEncodeNeedsTheSamePassphraseTwice()
{
    QFETCH(QString, first);
    QFETCH(QString, again);
    QFETCH(bool, cancel);
    QFETCH(int, dialogs);
    QFETCH(QStringList, texts);
    CheapScrypt cheap;
    auto* ui = f.ui();
    const QByteArray plain = f.Sample(3000, 5);
    f.Write("memo.txt", plain);
    ui->FileListBox->refresh();
    QVERIFY(f.Select("memo.txt"));
    f.Toggle(ui->cbStrong);
    f.Type(ui->FirstPass, first);
    f.Type(ui->SecondPass, QString());
    ConfirmAnswer answer(again, cancel);
    f.Click(ui->SpeedButton1);
    QCOMPARE(answer.answered, dialogs);
    QCOMPARE(f.Texts(), texts);
    // Nothing was written, nothing deleted.
    QCOMPARE(f.Listed(), QStringList{"memo.txt"});
    QCOMPARE(f.Read("memo.txt"), plain);
}

// The run works in the directory the window shows, which it opens for the
// run: a working directory moved meanwhile (by a dialog, a library) is no
// part of it, for the input, the output, the question about an existing
// output or the scratch files.
void CommandsTest::runsInTheShownDirectoryWhateverTheWorkingDirectory()
{
    auto* ui = f.ui();
    const QByteArray plain = f.Sample(5000, 3);
    f.Write("data.bin", plain);
    f.Write("older.Crypto", "older");
    QVERIFY(QDir().mkdir("elsewhere"));
    f.Write("elsewhere/data.bin", "another file of that name");
    ui->FileListBox->refresh();
    QVERIFY(f.Select("data.bin"));
    f.Type(ui->OuterFileName, "older.Crypto");
    f.answers = {QMessageBox::Yes};  // replace the older file in the shown directory
    QVERIFY(QDir::setCurrent(f.Path("elsewhere")));
    f.Click(ui->SpeedButton1);
    const QStringList elsewhere = QDir(f.Path("elsewhere")).entryList(QDir::Files | QDir::Hidden);
    QCOMPARE(f.Texts(), QStringList{"The file \"older.Crypto\" already exists.\nDo you want to replace it?"});
    QVERIFY(!QFile::exists(f.Path("data.bin")));
    QVERIFY(f.Read(f.Path("older.Crypto")).size() > plain.size());
    QCOMPARE(elsewhere, QStringList{"data.bin"});
    QCOMPARE(f.Read(f.Path("elsewhere/data.bin")), QByteArray("another file of that name"));
}

// With recipients, Strong Encode locks for them instead of the passphrase,
// asks for nothing, and keeps the input unless one of the user's identities
// is listed too; Decode tries the identities, then the two parts.
void CommandsTest::strongEncodeLocksForRecipientsAndDecodeTriesIdentities()
{
    auto* ui = f.ui();
    const age::X25519Identity me = *age::X25519Identity::Generate();
    const age::X25519Identity friendKey = *age::X25519Identity::Generate();
    const QByteArray plan = f.Sample(70001, 1), memo = f.Sample(3000, 2), note = f.Sample(500, 3);
    f.Write("plan.txt", plan);
    f.Write("memo.txt", memo);
    f.WriteKey("me.key", SecretLine(me));
    // Locked with the two parts as the passphrase, by another age tool.
    f.Write("note.txt.age",
            Sealed({std::make_shared<age::ScryptRecipient>(age::SecretFrom("1st-pw2nd-pw"), 2)}, note));
    ui->FileListBox->refresh();
    ConfirmAnswer none(QString(), true);

    // For a friend's key alone: the input is kept, and the window says why.
    QVERIFY(f.Select("plan.txt"));
    QVERIFY(f.InKeysDialog([&](TKeysForm* form) {
        f.Type(form->ui()->RecipientLine, PublicKey(RecipientOf(friendKey)));
        f.Click(form->ui()->AddRecipient);
    }));
    f.Click(ui->SpeedButton1);
    QCOMPARE(f.Texts(), QStringList{QString::fromUtf8(
                            "The file was locked for the recipients, and the input file \"plan.txt\" was kept: none "
                            "of them is known to be yours. Add one of your identity files under \"Keys\u2026\" to "
                            "have the input removed.")});
    QCOMPARE(f.Read("plan.txt"), plan);
    const QByteArray forFriend = f.Read("plan.txt.age");
    QCOMPARE(Opened(forFriend, IdentityOf(friendKey)), std::optional<QByteArray>(plan));
    QCOMPARE(Opened(forFriend, IdentityOf(me)), std::nullopt);
    QVERIFY(!forFriend.contains("scrypt"));

    // With the user's identity file listed, the file is for both, and the
    // input goes.
    f.boxes.clear();
    QVERIFY(f.Select("memo.txt"));
    QVERIFY(f.InKeysDialog([&](TKeysForm* form) { f.AddKeyFile(form->ui()->AddIdentityFile, f.Path("me.key")); }));
    f.Click(ui->SpeedButton1);
    QCOMPARE(f.Texts(), QStringList());
    QVERIFY(!QFile::exists("memo.txt"));
    const QByteArray forBoth = f.Read("memo.txt.age");
    QCOMPARE(Opened(forBoth, IdentityOf(friendKey)), std::optional<QByteArray>(memo));
    QCOMPARE(Opened(forBoth, IdentityOf(me)), std::optional<QByteArray>(memo));
    QCOMPARE(none.answered, 0);

    // Decode: the identity opens the file, whatever the two parts hold; a
    // file for a passphrase opens with the two parts, identities listed.
    QVERIFY(f.Select("memo.txt.age"));
    QVERIFY(ui->cbStrong->isChecked());
    f.Click(ui->SpeedButton2);
    QVERIFY(f.Select("note.txt.age"));
    f.Click(ui->SpeedButton2);
    QCOMPARE(f.Texts(), QStringList());
    QCOMPARE(f.Read("memo.txt"), memo);
    QCOMPARE(f.Read("note.txt"), note);
    QCOMPARE(f.Listed(), (QStringList{"me.key", "memo.txt", "note.txt", "plan.txt", "plan.txt.age"}));

    // Without the identity, a file for keys is not opened: nothing written.
    QVERIFY(f.InKeysDialog([&](TKeysForm* form) {
        form->ui()->IdentityList->setCurrentItem(form->ui()->IdentityList->topLevelItem(0));
        f.Click(form->ui()->RemoveIdentity);
    }));
    f.Write("memo2.age", forBoth);
    ui->FileListBox->refresh();
    QVERIFY(f.Select("memo2.age"));
    f.Click(ui->SpeedButton2);
    QCOMPARE(f.Texts(), QStringList{"The locked file \"memo2.age\" cannot be opened with the keys given: it is "
                                    "locked to public keys and no identity was given; a passphrase does not open "
                                    "it. Nothing was written."});
    QVERIFY(!QFile::exists("memo2"));
    QCOMPARE(f.Read("memo2.age"), forBoth);
}

void CommandsTest::postQuantumAndClassicKeysCannotShareAFile_data()
{
    QTest::addColumn<bool>("classicRecipient");
    QTest::addColumn<bool>("classicIdentity");
    QTest::newRow("with a classic recipient") << true << false;
    QTest::newRow("with a classic identity") << false << true;
    QTest::newRow("post-quantum alone") << false << false;
}

void CommandsTest::postQuantumAndClassicKeysCannotShareAFile()
{
    QFETCH(bool, classicRecipient);
    QFETCH(bool, classicIdentity);
    auto* ui = f.ui();
    const age::PqIdentity pq = *age::PqIdentity::Generate();
    const age::X25519Identity classic = *age::X25519Identity::Generate();
    const QByteArray plain = f.Sample(2000, 6);
    f.Write("data.bin", plain);
    f.WriteKey("classic.key", SecretLine(classic));
    ui->FileListBox->refresh();
    QVERIFY(f.Select("data.bin"));
    QVERIFY(f.InKeysDialog([&](TKeysForm* form) {
        form->ui()->RecipientLine->setText(PublicKey(RecipientOf(pq)));
        f.Click(form->ui()->AddRecipient);
        if (classicRecipient) {
            form->ui()->RecipientLine->setText(PublicKey(RecipientOf(classic)));
            f.Click(form->ui()->AddRecipient);
        }
        if (classicIdentity) f.AddKeyFile(form->ui()->AddIdentityFile, f.Path("classic.key"));
    }));
    f.Click(ui->SpeedButton1);
    if (!classicRecipient && !classicIdentity) {
        // Kept: the post-quantum key is somebody else's, as far as the
        // window knows.
        QCOMPARE(f.boxes.size(), size_t(1));
        QCOMPARE(Opened(f.Read("data.bin.age"), IdentityOf(pq)), std::optional<QByteArray>(plain));
        return;
    }
    QCOMPARE(f.Texts(), QStringList{"Post-quantum recipients (age1pq1...) cannot share a file with classic ones "
                                    "(age1... or ssh keys), whose stanzas a quantum computer could open. Nothing "
                                    "was done."});
    QCOMPARE(f.Listed(), (QStringList{"classic.key", "data.bin"}));
    QCOMPARE(f.Read("data.bin"), plain);
}

// A protected identity file and a locked SSH key ask for their passphrase
// only when a run needs them, in a dialog that names the file; a wrong or
// no passphrase names the file, writes nothing and keeps the input.
void CommandsTest::lockedKeysAskTheirPassphraseWhenARunNeedsIt()
{
    auto* ui = f.ui();
    const age::X25519Identity me = *age::X25519Identity::Generate();
    // As age -p writes it, at a low work factor.
    f.WriteKey("me.key.age", Sealed({std::make_shared<age::ScryptRecipient>(age::SecretFrom("id words"), 2)},
                                 "# my key\n" + SecretLine(me)));
    const QString sshKey = f.KeyCopy(QStringLiteral(VEILBOX_AGE_SSH_DIR "/ed25519_ctr"));
    const QString sshPublic = QStringLiteral(VEILBOX_AGE_SSH_DIR "/ed25519_ctr.pub");
    age::RecipientPtr sshRecipient;
    QVERIFY(age::ParseRecipient(f.Read(sshPublic).trimmed().toStdString(), sshRecipient).ok());
    const QByteArray a = f.Sample(4000, 7), b = f.Sample(5000, 8);
    const QByteArray forMe = Sealed({RecipientOf(me)}, a), forSsh = Sealed({sshRecipient}, b);
    f.Write("a.age", forMe);
    f.Write("b.age", forSsh);
    f.Write("c.age", Sealed({std::make_shared<age::ScryptRecipient>(age::SecretFrom("1st-pw2nd-pw"), 2)}, a));
    ui->FileListBox->refresh();
    {
        KeyAnswer never(QString(), true);
        QVERIFY(f.InKeysDialog([&](TKeysForm* form) {
            f.AddKeyFile(form->ui()->AddIdentityFile, f.Path("me.key.age"));
            f.AddKeyFile(form->ui()->AddIdentityFile, sshKey);
            QCOMPARE(Column(form->ui()->IdentityList, 0), QString("protected identity file, SSH Ed25519"));
        }));
        // A file for a passphrase has no stanza for a key: nothing asked.
        QVERIFY(f.Select("c.age"));
        f.Click(ui->SpeedButton2);
        QCOMPARE(f.Texts(), QStringList());
        QCOMPARE(f.Read("c"), a);
        QCOMPARE(never.prompts, QStringList());
    }
    const QString protectedFile = f.Path("me.key.age");
    const QString cannot = "The locked file \"%1\" cannot be opened with the keys given: %2. Nothing was written.";
    struct Step {
        const char* file;
        const char* typed;  // nullptr: Cancel
        QString asks;       // the prompt
        QString says;
    };
    const QString forFile = "Enter passphrase for identity file \"" + protectedFile + "\":";
    const QString forKey = "Enter passphrase for \"" + sshKey + "\":";
    const std::vector<Step> steps = {
        {"a.age", "other words", forFile,
         cannot.arg("a.age", "the identity file \"" + protectedFile + "\" cannot be opened with that passphrase")},
        {"a.age", nullptr, forFile,
         cannot.arg("a.age",
                    "the identity file \"" + protectedFile + "\" is protected by a passphrase, and none was given")},
        {"a.age", "id words", forFile, QString()},
        {"b.age", "other words", forKey, cannot.arg("b.age", "wrong passphrase for the key \"" + sshKey + "\"")},
        {"b.age", "fixture passphrase", forKey, QString()},
    };
    for (const Step& step : steps) {
        f.boxes.clear();
        KeyAnswer answer(QString::fromLatin1(step.typed), step.typed == nullptr);
        QVERIFY(f.Select(step.file));
        f.Click(ui->SpeedButton2);
        QCOMPARE(answer.prompts, QStringList{step.asks});
        QCOMPARE(f.Texts(), step.says.isEmpty() ? QStringList() : QStringList{step.says});
        if (!step.says.isEmpty()) QVERIFY(!QFile::exists(QString(step.file).chopped(4)));
    }
    QCOMPARE(f.Read("a"), a);
    QCOMPARE(f.Read("b"), b);

    // Opened once, the protected file's keys serve the session: an encode
    // for a friend and for them asks nothing more, and the input goes.
    const age::X25519Identity friendKey = *age::X25519Identity::Generate();
    QVERIFY(f.InKeysDialog([&](TKeysForm* form) {
        f.Type(form->ui()->RecipientLine, PublicKey(RecipientOf(friendKey)));
        f.Click(form->ui()->AddRecipient);
    }));
    f.boxes.clear();
    KeyAnswer again(QString(), true);
    QVERIFY(f.Select("a"));
    f.Click(ui->SpeedButton1);
    QCOMPARE(f.Texts(), QStringList());
    QCOMPARE(again.prompts, QStringList());
    QVERIFY(!QFile::exists("a"));
    QCOMPARE(Opened(f.Read("a.age"), IdentityOf(me)), std::optional<QByteArray>(a));
}

// The window closed while a run waits for a key's passphrase: the question
// goes, the run ends cancelled with nothing written, then the window closes.
void CommandsTest::closingTheWindowWhileAKeyPassphraseIsAskedCancelsTheRun()
{
    auto* ui = f.ui();
    const QString sshKey = f.KeyCopy(QStringLiteral(VEILBOX_AGE_SSH_DIR "/ed25519_ctr"));
    const QString sshPublic = QStringLiteral(VEILBOX_AGE_SSH_DIR "/ed25519_ctr.pub");
    age::RecipientPtr sshRecipient;
    QVERIFY(age::ParseRecipient(f.Read(sshPublic).trimmed().toStdString(), sshRecipient).ok());
    const QByteArray locked = Sealed({sshRecipient}, f.Sample(3000, 4));
    f.Write("b.age", locked);
    ui->FileListBox->refresh();
    QVERIFY(f.InKeysDialog([&](TKeysForm* form) { f.AddKeyFile(form->ui()->AddIdentityFile, sshKey); }));

    QPointer<TMainForm> window = MainForm;
    int asked = 0;
    bool closedAtOnce = true, questionStayed = false;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        auto* form = qobject_cast<TKeyPassphraseForm*>(QApplication::activeModalWidget());
        if (!form || !form->isVisible() || asked++ > 0) return;
        closedAtOnce = MainForm->close();
        // The close takes the question away at once; one left is answered,
        // so that the run can end.
        questionStayed = form->isVisible();
        if (questionStayed) form->reject();
    });
    timer.start(10);
    QVERIFY(f.Select("b.age"));
    f.Click(ui->SpeedButton2);
    timer.stop();
    QCOMPARE(asked, 1);
    QVERIFY(!closedAtOnce);
    QVERIFY(!questionStayed);
    QVERIFY(!qobject_cast<TKeyPassphraseForm*>(QApplication::activeModalWidget()));
    QCOMPARE(f.Texts(), QStringList{"Cancelled. The input file \"b.age\" was kept as it was, and \"b\" was not "
                                    "written."});
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(window.isNull());
    QCOMPARE(f.Read(f.Path("b.age")), locked);
    QVERIFY(!QFile::exists(f.Path("b")));
}

void CommandsTest::keyPassphraseIsTypedOverTheProgressDialog_data()
{
    QTest::addColumn<bool>("identityFile");  // else an SSH key
    QTest::addColumn<int>("delay");          // the progress dialog's
    QTest::newRow("SSH key, dialog at once") << false << 0;
    QTest::newRow("SSH key, dialog after its delay") << false << ui::kProgressDelayMs;
    QTest::newRow("protected identity file, dialog after its delay") << true << ui::kProgressDelayMs;
}

// A key's passphrase asked while the run's progress dialog is up: the
// question stays above that dialog and keeps the keyboard, so that the
// passphrase typed and Return open the file, as a user would do it.
void CommandsTest::keyPassphraseIsTypedOverTheProgressDialog()
{
    QFETCH(bool, identityFile);
    QFETCH(int, delay);
    auto* ui = f.ui();
    const QByteArray plain = f.Sample(3000, 5);
    QString key, passphrase;
    if (identityFile) {
        const age::X25519Identity me = *age::X25519Identity::Generate();
        key = f.Path("me.key.age");
        passphrase = "id words";
        f.WriteKey(key, Sealed({std::make_shared<age::ScryptRecipient>(age::SecretFrom(passphrase.toStdString()), 2)},
                               SecretLine(me)));
        f.Write("b.age", Sealed({RecipientOf(me)}, plain));
    } else {
        key = f.KeyCopy(QStringLiteral(VEILBOX_AGE_SSH_DIR "/ed25519_ctr"));
        passphrase = "fixture passphrase";
        const QByteArray sshPublic = f.Read(QStringLiteral(VEILBOX_AGE_SSH_DIR "/ed25519_ctr.pub")).trimmed();
        age::RecipientPtr sshRecipient;
        QVERIFY(age::ParseRecipient(sshPublic.toStdString(), sshRecipient).ok());
        f.Write("b.age", Sealed({sshRecipient}, plain));
    }
    ui->FileListBox->refresh();
    QVERIFY(f.InKeysDialog([&](TKeysForm* form) { f.AddKeyFile(form->ui()->AddIdentityFile, key); }));
    MainForm->RunHooks().progressDelayMs = delay;

    // Typed once both are up, into whatever has the keyboard.
    bool typed = false, questionTakesInput = false;
    QString keyboard;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        TKeyPassphraseForm* question = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* q = qobject_cast<TKeyPassphraseForm*>(w); q && q->isVisible()) question = q;
        ui::TCommandRun* run = uitest::CurrentRun();
        if (typed || !question || !run || !run->Dialog()->isVisible()) return;
        typed = true;
        // As a user who looks first: the windows settle, the keyboard on
        // the question if it is to be (seconds lost where it is not).
        (void)QTest::qWaitFor([&] { return QGuiApplication::focusWindow() == question->windowHandle(); }, 3000);
        questionTakesInput = QGuiApplication::modalWindow() == question->windowHandle();
        QWidget* target = QApplication::focusWidget();
        if (!target) target = QApplication::activeWindow();
        keyboard = target ? target->metaObject()->className() : "nothing";
        if (!target) return question->reject();
        QTest::keyClicks(target, passphrase);
        QTest::keyClick(target, Qt::Key_Return);
    });
    timer.start(10);
    QVERIFY(f.Select("b.age"));
    f.Click(ui->SpeedButton2);
    timer.stop();
    QVERIFY(typed);
    QCOMPARE(f.Texts(), QStringList());
    QCOMPARE(f.Read("b"), plain);
    // Nor could the mouse reach anything else.
    QVERIFY2(questionTakesInput, qPrintable(keyboard));
}


void CommandsTest::batchEncodesThenDecodesEachFile_data()
{
    QTest::addColumn<bool>("strong");
    QTest::addColumn<bool>("backup");
    QTest::newRow("layers, with backups") << false << true;
    QTest::newRow("strong") << true << false;
}

// Several files dropped, in two directories, each encoded as it would be alone
// under the same parts, then the batch (now their outputs) decoded; an
// output that exists is never replaced: its file is kept.
void CommandsTest::batchEncodesThenDecodesEachFile()
{
    QFETCH(bool, strong);
    QFETCH(bool, backup);
    CheapScrypt cheap;
    auto* ui = f.ui();
    const QString suffix = strong ? ".age" : ".Crypto";
    // Each file's backup is NAME.Backup in the backup directory.
    if (backup) f.Toggle(ui->BackupYN);
    const QStringList names{"a.txt", "b.bin", "sub/c.doc", "taken.txt"};
    QDir().mkdir("sub");
    QList<QByteArray> plain;
    for (int i = 0; i < names.size(); ++i) {
        plain << f.Sample(2000 + 700 * i, static_cast<char>(i + 1));
        f.Write(names[i], plain[i]);
    }
    f.Write("taken.txt" + suffix, "the user's older file");
    if (strong) f.Toggle(ui->cbStrong);
    QStringList paths;
    for (const QString& name : names) paths << f.Path(name);
    QVERIFY(f.Drop(MainForm, paths));
    QCOMPARE(ui->FileStatus->text(), QString("4 files:\n4 free, 0 locked"));

    // The passphrase is asked again once for the whole batch.
    ConfirmAnswer answer("1st-pw2nd-pw");
    f.Click(ui->SpeedButton1);
    QCOMPARE(answer.answered, strong ? 1 : 0);
    QCOMPARE(f.Texts(), QStringList{"4 files to encode: 3 done, 1 kept.\nKept \"taken.txt\": The output file \"taken.txt" +
                                    suffix + "\" exists and replacing it was not agreed to. Nothing was done."});
    for (int i = 0; i < 3; ++i) {
        QVERIFY2(!QFile::exists(names[i]), qPrintable(names[i]));
        QVERIFY(QFile::exists(names[i] + suffix));
    }
    QCOMPARE(f.Read("taken.txt"), plain[3]);
    QCOMPARE(f.Read("taken.txt" + suffix), QByteArray("the user's older file"));
    for (int i = 0; i < names.size(); ++i) {
        const QString copy = QFileInfo(names[i]).fileName() + ".Backup";
        QCOMPARE(f.Read(copy), backup && i < 3 ? plain[i] : QByteArray());
    }
    // The batch is what the files became.
    QCOMPARE(MainForm->Batch(), QStringList({f.Path("a.txt" + suffix), f.Path("b.bin" + suffix),
                                             f.Path("sub/c.doc" + suffix), f.Path("taken.txt")}));
    QCOMPARE(ui->FileStatus->text(), QString("4 files:\n1 free, 3 locked"));

    f.boxes.clear();
    f.Click(ui->SpeedButton2);
    QCOMPARE(answer.answered, strong ? 1 : 0);
    QCOMPARE(f.Texts(), QStringList{"4 files to decode: 3 done, 1 kept.\nKept \"taken.txt\": No output name is "
                                    "proposed for \"taken.txt\", as its name ends with neither .Crypto nor .age: "
                                    "decode it on its own and name the output. Nothing was done."});
    for (int i = 0; i < names.size(); ++i) QCOMPARE(f.Read(names[i]), plain[i]);
    for (int i = 0; i < 3; ++i) QVERIFY(!QFile::exists(names[i] + suffix));
}

// "Lock folder…" in the directory list makes a folder the work; Encode
// locks it into NAME.tar.age; the locked folder, selected, shows as such
// and Decode restores it.
void CommandsTest::folderLockedFromTheMenuAndRestored()
{
    CheapScrypt cheap;
    auto* ui = f.ui();
    QDir().mkpath("Dir/inner/empty");
    const QByteArray top = f.Sample(4000, 1), deep = f.Sample(100000, 2);
    f.Write("Dir/top.txt", top);
    f.Write("Dir/inner/deep.bin", deep);
    ui->DirectoryListBox->setDirectory(f.root());

    // The menu of the folder's entry.
    int row = -1;
    for (int i = 0; i < ui->DirectoryListBox->count(); ++i)
        if (ui->DirectoryListBox->entryPath(i) == f.Path("Dir")) row = i;
    QVERIFY(row >= 0);
    QString entry;
    bool enabled = false;
    QTimer::singleShot(0, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu || menu->actions().isEmpty()) return;
        QAction* lock = menu->actions().first();
        entry = lock->text();
        enabled = lock->isEnabled();
        menu->setActiveAction(lock);
        QTest::keyClick(menu, Qt::Key_Return);
    });
    QWidget* viewport = ui->DirectoryListBox->viewport();
    const QPoint at = ui->DirectoryListBox->visualItemRect(ui->DirectoryListBox->item(row)).center();
    QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, at, viewport->mapToGlobal(at));
    QApplication::sendEvent(viewport, &menuEvent);
    QCOMPARE(entry, QString("Lock folder\u2026"));
    QVERIFY(enabled);
    QCOMPARE(MainForm->WorkFolder(), f.Path("Dir"));
    QCOMPARE(ui->FileStatus->text(), QString("Folder Free"));
    QVERIFY(ui->cbStrong->isChecked());
    QCOMPARE(ui->OuterFileName->text(), QString("Dir.tar.age"));

    // A backup copy is of a file: refused, nothing done.
    f.Toggle(ui->BackupYN);
    f.Click(ui->SpeedButton1);
    QCOMPARE(f.Texts(), QStringList{"A backup copy is made of a file, not of a folder: untick \"Backup:\" to lock the "
                                    "folder \"Dir\". Nothing was done."});
    QVERIFY(QFileInfo("Dir").isDir());
    QVERIFY(!QFile::exists("Dir.tar.age"));
    f.Toggle(ui->BackupYN);

    f.boxes.clear();
    ConfirmAnswer answer("1st-pw2nd-pw");
    f.Click(ui->SpeedButton1);
    QCOMPARE(answer.answered, 1);
    QCOMPARE(f.Texts(), QStringList());
    QVERIFY(!QFileInfo::exists("Dir"));
    QVERIFY(QFileInfo("Dir.tar.age").isFile());
    QVERIFY(MainForm->WorkFolder().isEmpty());
    QVERIFY(f.Listed().contains("Dir.tar.age"));

    QVERIFY(f.Select("Dir.tar.age"));
    QCOMPARE(ui->FileStatus->text(), QString("Folder Locked"));
    QCOMPARE(ui->OuterFileName->text(), QString("Dir"));
    f.Click(ui->SpeedButton2);
    QCOMPARE(answer.answered, 1);
    QCOMPARE(f.Texts(), QStringList());
    QVERIFY(!QFile::exists("Dir.tar.age"));
    QCOMPARE(f.Read("Dir/top.txt"), top);
    QCOMPARE(f.Read("Dir/inner/deep.bin"), deep);
    QVERIFY(QFileInfo("Dir/inner/empty").isDir());
    // The directory list shows the folder again.
    bool listed = false;
    for (int i = 0; i < ui->DirectoryListBox->count(); ++i)
        listed = listed || ui->DirectoryListBox->entryPath(i) == f.Path("Dir");
    QVERIFY(listed);
}

void CommandsTest::goneFolderIsSaidOnce_data()
{
    QTest::addColumn<bool>("batch");
    QTest::newRow("one file") << false;
    QTest::newRow("batch") << true;
}

// The folder that holds a file of the work is gone when Encode is pressed:
// its one message names the folder; a batch goes on with its other files.
void CommandsTest::goneFolderIsSaidOnce()
{
    QFETCH(bool, batch);
    auto* ui = f.ui();
    const QByteArray plain = f.Sample(1000, 3);
    QDir().mkdir("gone");
    f.Write("gone/a.doc", plain);
    f.Write("kept.doc", plain);
    if (batch)
        QVERIFY(f.Drop(MainForm, {f.Path("kept.doc"), f.Path("gone/a.doc")}));
    else
        QVERIFY(MainForm->OpenPath(f.Path("gone/a.doc")));
    QVERIFY(QFile::remove(f.Path("gone/a.doc")));
    QVERIFY(QDir().rmdir(f.Path("gone")));

    f.Click(ui->SpeedButton1);
    const QString gone = "The folder \"" + f.Path("gone") + "\" cannot be used (No such file or directory). Nothing "
                         "was done.";
    QCOMPARE(f.Texts(), QStringList{batch ? "2 files to encode: 1 done, 1 failed.\nFailed \"a.doc\": " + gone : gone});
    QCOMPARE(f.Read("kept.doc.Crypto").isEmpty(), !batch);
    QVERIFY(!MainForm->CommandRunning());
    if (batch) QCOMPARE(MainForm->Batch(), QStringList{f.Path("kept.doc.Crypto")});
}

UI_TEST_MAIN(CommandsTest)
#include "CommandsTest.moc"
