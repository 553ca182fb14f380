// The main window at start, its browsing controls, the working-directory
// rule and what selecting a file shows.
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAccessible>
#include <QComboBox>
#include <QCommandLineParser>
#include <QMimeData>
#include <QStorageInfo>
#include <QUrl>

#include "age/Secret.h"
#include "engine/Run.h"
#include "ui/CommandLine.h"
#include "ui/LockedFiles.h"

#include "UiDefaults.h"
#include "UiTestSupport.h"

using uitest::WindowFixture;

class MainWindowTest : public QObject {
    Q_OBJECT

private slots:
    void init() { QVERIFY(f.Start([this] { Prepare(); })); }
    void cleanup() { f.Stop(); }

    void startsOnCurrentDirectoryWithItsDefaults();
    void tabVisitsTheBoxesInOrder();
    void controlsSitWhereTheDesignPutsThem();
    void controlsStayInsideTheirPanels();
    void fileListShowsOnlyMatchingPlainFiles();
    void filterSelectorGivesItsMasks_data();
    void filterSelectorGivesItsMasks();
    void selectionShowsStatus_data();
    void selectionShowsStatus();
    void selectionReadsALockedFileOnce_data();
    void selectionReadsALockedFileOnce();
    void runReadsTheSelectedFileOnce_data();
    void runReadsTheSelectedFileOnce();
    void vanishedFileKeepsTheStatus();
    void currentDirectoryFollowsTheShownDirectory();
    void driveSelectorChangesDirectory();
    void ownerReadErrorReachesTheErrorBox_data();
    void ownerReadErrorReachesTheErrorBox();
    void closingTheMainWindowFreesIt();
    void everyControlHasAnAccessibleName();
    void clickingACheckBoxLabelTicksIt_data();
    void clickingACheckBoxLabelTicksIt();
    void captionsFitTheirRoom();
    void longOwnerIsElidedWithItsTooltip();
    void dropSelectsLikeAClick_data();
    void dropSelectsLikeAClick();
    void commandLineFileSelectsLikeAClick();
    void desktopEntryStartsWithEveryFileAsTheBatch();
    void dropOfSeveralFilesIsABatchUntilAClick();
    void pressOnOneReleaseOnAnotherActsOnTheSecond();
    void keyboardSelectionUpdatesTheStatus();
    void listRowsAreSixteenPixelsHigh();

private:
    // Files present before the window reads its directory.
    void Prepare()
    {
        f.Write("report.doc", "plain report");
        f.Write("notes.txt", "some notes");
        f.Write("main.c", "int main;");
        f.Write("tool.h", "#pragma once");
        f.Write("tool.hpp", "#pragma once");
        f.Write("Zeta", "no dot at all");
        f.Write(".hidden", "hidden");
        f.Write("readonly.txt", "read only");
        ::chmod("readonly.txt", 0444);
        QDir().mkpath("sub/deeper");
        f.Write("sub/inside.txt", "inside");
    }

    WindowFixture f;
};

namespace {

// The times a file is opened from now on, as the kernel notes them. Its
// closes are watched too: the kernel folds a notice into the one before it
// when they are alike, and an open followed by an open would count once.
class OpenCount {
public:
    explicit OpenCount(const QString& path) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        watching_ = fd_ >= 0 && ::inotify_add_watch(fd_, QFile::encodeName(path).constData(), IN_OPEN | IN_CLOSE) >= 0;
    }
    ~OpenCount()
    {
        if (fd_ >= 0) ::close(fd_);
    }
    bool Watching() const { return watching_; }
    // The opens noted so far; each is counted once.
    int Seen()
    {
        alignas(inotify_event) char events[4096];
        for (ssize_t got; (got = ::read(fd_, events, sizeof events)) > 0;) {
            for (const char* at = events; at < events + got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(at);
                seen_ += (event->mask & IN_OPEN) != 0;
                at += sizeof(inotify_event) + event->len;
            }
        }
        return seen_;
    }

private:
    int fd_;
    bool watching_ = false;
    int seen_ = 0;
};

}  // namespace

void MainWindowTest::startsOnCurrentDirectoryWithItsDefaults()
{
    auto* ui = f.ui();
    QCOMPARE(MainForm->ShownDirectory(), f.root());
    QVERIFY(f.CurrentIsShown());
    QCOMPARE(MainForm->windowTitle(), QString("Veilbox v. 1.1"));
    QCOMPARE(MainForm->size(), QSize(490, 346));

    // Masked and limited to 6 characters; the offsets hold the build
    // setting's text, the passwords nothing, so that what is typed into them
    // is the whole password however the box was reached.
    for (QLineEdit* box : {ui->FirstPass, ui->SecondPass, ui->SOffSetNum, ui->OffSetNum}) {
        const bool offset = box == ui->SOffSetNum || box == ui->OffSetNum;
        QCOMPARE(box->text(), offset ? QString(VEILBOX_DEFAULT_BOX_TEXT) : QString());
        QCOMPARE(box->echoMode(), QLineEdit::Password);
        QCOMPARE(box->maxLength(), 6);
    }
    QCOMPARE(QString(VEILBOX_DEFAULT_BOX_TEXT), QString("vuq"));
    QTest::mouseClick(ui->FirstPass, Qt::LeftButton);
    QTest::keyClicks(ui->FirstPass, "secret");
    QCOMPARE(ui->FirstPass->text(), QString("secret"));
    ui->FirstPass->clear();

    // First show: the backup boxes are off, Security is off.
    QCOMPARE(ui->BckFileName->text(), QString("Backup Disabled"));
    QVERIFY(!ui->BckFileName->isEnabled());
    QVERIFY(!ui->BckDirectory->isEnabled());
    QVERIFY(!f.engine()->Security());
    QVERIFY(!ui->cbEnhanced->isChecked());
    QCOMPARE(f.engine()->Ehnanced(), false);
    QVERIFY(ui->FileStatus->text().isEmpty());
    QVERIFY(ui->FileListBox->selectedItems().isEmpty());

    // The upper "OffSet Number:" box is SOffSetNum, under "Second Part:".
    QCOMPARE(ui->Label7->text(), QString("OffSet Number:"));
    QVERIFY(ui->Label7->y() < ui->SOffSetNum->y() && ui->SOffSetNum->y() < ui->Label8->y());
    QVERIFY(ui->Label8->y() < ui->OffSetNum->y());
    QVERIFY(ui->SecondPass->y() < ui->SOffSetNum->y());
    QVERIFY(f.boxes.empty());
}

void MainWindowTest::tabVisitsTheBoxesInOrder()
{
    auto* ui = f.ui();
    // The file list has the focus at start.
    QCOMPARE(QApplication::focusWidget(), ui->FileListBox);
    auto walk = [&](int steps) -> QStringList {
        QStringList seen;
        ui->FileListBox->setFocus();
        for (int i = 0; i < steps; ++i) {
            if (!QApplication::focusWidget()) return seen << "no focus";
            seen << QApplication::focusWidget()->objectName();
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        }
        return seen;
    };
    // Each panel's order: the lists, the top row, the two name boxes, the
    // backup boxes before their check box, the right column, then Strong
    // (and Keys…, while Strong is ticked); disabled boxes are skipped and
    // the push buttons never take the focus.
    QCOMPARE(walk(15), QStringList({"FileListBox", "DirectoryListBox", "DriveComboBox1", "FilterComboBox1",
                                    "OuterFileName", "OwnerName", "BackupYN", "FirstPass", "SecondPass", "SOffSetNum",
                                    "OffSetNum", "CheckSecurity", "cbEnhanced", "cbStrong", "FileListBox"}));

    f.Toggle(ui->BackupYN);
    QCOMPARE(walk(17), QStringList({"FileListBox", "DirectoryListBox", "DriveComboBox1", "FilterComboBox1",
                                    "OuterFileName", "OwnerName", "BckDirectory", "BckFileName", "BackupYN",
                                    "FirstPass", "SecondPass", "SOffSetNum", "OffSetNum", "CheckSecurity",
                                    "cbEnhanced", "cbStrong", "FileListBox"}));

    // Strong turns the owner, the offsets and Enhanced off, Keys… on.
    f.Toggle(ui->cbStrong);
    QCOMPARE(walk(14), QStringList({"FileListBox", "DirectoryListBox", "DriveComboBox1", "FilterComboBox1",
                                    "OuterFileName", "BckDirectory", "BckFileName", "BackupYN", "FirstPass",
                                    "SecondPass", "CheckSecurity", "cbStrong", "KeysButton", "FileListBox"}));

    // The push buttons are the pointer's, a click on them taking no focus
    // either; Ctrl+E and Ctrl+D are the keyboard's way (CommandsTest).
    for (QToolButton* button : {ui->SpeedButton1, ui->SpeedButton2, ui->SpeedButton3})
        QCOMPARE(button->focusPolicy(), Qt::NoFocus);
}

void MainWindowTest::controlsSitWhereTheDesignPutsThem()
{
    // The window's own controls, each at its place in its panel; labels
    // size themselves to their text, so only their place is given.
    struct Place {
        const char* name;
        const char* parent;
        QRect rect;
    };
    const Place places[] = {
        {"Panel1", "MainForm", {0, 0, 490, 346}},          {"Panel2", "Panel1", {5, 40, 337, 147}},
        {"DirectoryListBox", "Panel2", {2, 2, 116, 143}},  {"Splitter1", "Panel2", {118, 2, 3, 143}},
        {"FileListBox", "Panel2", {121, 2, 214, 143}},     {"Panel3", "Panel1", {5, 5, 337, 33}},
        {"DriveComboBox1", "Panel3", {8, 7, 145, 19}},     {"FilterComboBox1", "Panel3", {184, 6, 145, 21}},
        {"Panel4", "Panel1", {5, 189, 337, 33}},           {"Label1", "Panel4", {7, 10, -1, -1}},
        {"OuterFileName", "Panel4", {121, 6, 211, 21}},    {"Panel5", "Panel1", {5, 224, 337, 33}},
        {"Label2", "Panel5", {7, 10, -1, -1}},             {"OwnerName", "Panel5", {122, 6, 210, 21}},
        {"Panel6", "Panel1", {4, 259, 338, 59}},           {"Label9", "Panel6", {5, 5, -1, -1}},
        {"BackupYN", "Panel6", {10, 31, 18, 17}},          {"Label3", "Panel6", {58, 12, -1, -1}},
        {"Label4", "Panel6", {58, 35, -1, -1}},            {"BckDirectory", "Panel6", {122, 5, 210, 21}},
        {"BckFileName", "Panel6", {122, 31, 210, 21}},     {"Panel7", "Panel1", {345, 5, 140, 313}},
        {"Label5", "Panel7", {10, 9, -1, -1}},             {"FirstPass", "Panel7", {10, 24, 121, 21}},
        {"Label6", "Panel7", {10, 54, -1, -1}},            {"SecondPass", "Panel7", {10, 68, 121, 21}},
        {"Label7", "Panel7", {10, 98, -1, -1}},            {"SOffSetNum", "Panel7", {10, 112, 121, 21}},
        {"Label8", "Panel7", {10, 144, -1, -1}},           {"OffSetNum", "Panel7", {10, 159, 121, 21}},
        {"Panel8", "Panel7", {10, 185, 122, 76}},          {"Label11", "Panel8", {4, 5, -1, -1}},
        {"FileStatus", "Panel8", {5, 23, -1, -1}},         {"Label10", "Panel8", {3, 42, -1, -1}},
        {"FileOwner", "Panel8", {5, 59, -1, -1}},          {"CheckSecurity", "Panel7", {10, 266, 18, 17}},
        {"Label12", "Panel7", {27, 268, -1, -1}},          {"cbEnhanced", "Panel7", {10, 285, 18, 17}},
        {"Label13", "Panel7", {27, 287, -1, -1}},          {"ExecutePanel", "Panel7", {70, 264, 62, 43}},
        {"SpeedButton1", "ExecutePanel", {3, 3, 56, 18}},  {"SpeedButton2", "ExecutePanel", {3, 22, 56, 18}},
        {"Panel9", "Panel1", {4, 320, 481, 21}},           {"SpeedButton3", "Panel9", {410, 2, 68, 17}},
    };
    for (const Place& p : places) {
        auto* w = MainForm->findChild<QWidget*>(p.name);
        QVERIFY2(w, p.name);
        QCOMPARE(w->parentWidget()->objectName(), QString(p.parent));
        const QRect want = p.rect.width() < 0 ? QRect(p.rect.topLeft(), w->size()) : p.rect;
        QVERIFY2(w->geometry() == want, qPrintable(QStringLiteral("%1 at %2,%3 %4 x %5").arg(p.name).arg(
                                            w->x()).arg(w->y()).arg(w->width()).arg(w->height())));
    }
    // The client area, and the captions as they are drawn.
    QCOMPARE(MainForm->size(), QSize(490, 346));
    QCOMPARE(MainForm->minimumSize(), MainForm->maximumSize());
    const QStringList captions{f.ui()->Label12->text(), f.ui()->Label13->text(), f.ui()->SpeedButton1->text(),
                               f.ui()->SpeedButton2->text(), f.ui()->SpeedButton3->text()};
    QCOMPARE(captions, QStringList({"Security", "Enhanc", "Encode", "Decode", "About..."}));
}

void MainWindowTest::controlsStayInsideTheirPanels()
{
    // Every control whole inside its panel, and none over another: the
    // additions (Strong, Keys…) found room without pushing the design
    // apart. Labels have their own check in captionsFitTheirRoom, as a
    // check box's cell reaches under its label by a pixel.
    auto* ui = f.ui();
    f.Toggle(ui->cbStrong);  // Keys… shown enabled, as it is used
    QVERIFY(ui->KeysButton->isEnabled());
    for (QWidget* parent : MainForm->findChildren<TPanel*>()) {
        QList<QWidget*> children;
        for (QWidget* w : parent->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (w->isVisibleTo(MainForm) && !qobject_cast<TLabel*>(w)) children << w;
        for (QWidget* w : children) {
            const QString what = w->objectName() + " in " + parent->objectName();
            QVERIFY2(parent->rect().contains(w->geometry()), qPrintable(what));
            for (QWidget* other : children)
                QVERIFY2(other == w || !other->geometry().intersects(w->geometry()),
                         qPrintable(what + " meets " + other->objectName()));
        }
    }
    QVERIFY(MainForm->rect().contains(ui->Panel1->geometry()));
}

void MainWindowTest::fileListShowsOnlyMatchingPlainFiles()
{
    // Name order, no directories, no hidden files, read-only files listed,
    // "*.*" also matching a name without a dot.
    QCOMPARE(f.Listed(), QStringList({"main.c", "notes.txt", "readonly.txt", "report.doc", "tool.h", "tool.hpp", "Zeta"}));
    QCOMPARE(f.ui()->FilterComboBox1->currentText(), QString("All files (*.*)"));
}

void MainWindowTest::filterSelectorGivesItsMasks_data()
{
    QTest::addColumn<int>("entry");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QStringList>("listed");
    QTest::newRow("MsWord") << 1 << "MsWord (*.doc)" << QStringList{"report.doc"};
    QTest::newRow("Lotus") << 2 << "Lotus WordPro (*.lwp)" << QStringList{};
    QTest::newRow("Text") << 3 << "Text (*.txt)" << QStringList{"notes.txt", "readonly.txt"};
    QTest::newRow("C") << 4 << "C (*.c)" << QStringList{"main.c"};
    QTest::newRow("CPP") << 5 << "CPP (*.cpp)" << QStringList{};
    QTest::newRow("H, two masks") << 6 << "H (*.h)" << QStringList{"tool.h", "tool.hpp"};
}

void MainWindowTest::filterSelectorGivesItsMasks()
{
    QFETCH(int, entry);
    QFETCH(QString, label);
    QFETCH(QStringList, listed);
    auto* ui = f.ui();
    QCOMPARE(ui->FilterComboBox1->count(), 7);

    // A selected file and its status stay shown when the list is read again.
    QVERIFY(f.Select("notes.txt"));
    QCOMPARE(ui->FileStatus->text(), QString("File Free"));
    ui->FilterComboBox1->setFocus();
    for (int i = 0; i < entry; ++i) QTest::keyClick(ui->FilterComboBox1, Qt::Key_Down);

    QCOMPARE(ui->FilterComboBox1->currentText(), label);
    QCOMPARE(f.Listed(), listed);
    QVERIFY(ui->FileListBox->selectedItems().isEmpty());
    QCOMPARE(MainForm->SelectedPath(), QString());
    QCOMPARE(ui->FileStatus->text(), QString("File Free"));
    QCOMPARE(ui->OuterFileName->text(), QString("notes.txt.Crypto"));
}

void MainWindowTest::selectionShowsStatus_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("owner");
    QTest::addColumn<bool>("enhanced");

    QTest::newRow("free") << "plain.doc" << "free" << "File Free" << "" << false;
    QTest::newRow("locked") << "letter.doc.Crypto" << "locked" << "File Locked" << "Owner7" << false;
    QTest::newRow("locked enhanced") << "letter.doc.Crypto" << "enhanced" << "File Locked" << "Owner7" << true;
    QTest::newRow("locked, 20-char owner") << "x.Crypto" << "longowner" << "File Locked" << "ABCDEFGHIJKLMNOPQRST"
                                           << false;
    QTest::newRow("read-only") << "plain.doc" << "readonly" << "File access denied" << "" << false;
    QTest::newRow("read-only locked") << "letter.doc.Crypto" << "readonly-locked" << "File access denied" << ""
                                      << false;
    QTest::newRow("empty") << "empty.txt" << "0" << "File access denied" << "" << false;
    QTest::newRow("5 bytes") << "five.txt" << "5" << "File access denied" << "" << false;
    QTest::newRow("other signature") << "letter.doc.Crypto" << "other-signature" << "File Free" << "" << false;
}

void MainWindowTest::selectionShowsStatus()
{
    QFETCH(QString, name);
    QFETCH(QString, kind);
    QFETCH(QString, status);
    QFETCH(QString, owner);
    QFETCH(bool, enhanced);
    auto* ui = f.ui();

    const QByteArray plain = f.Sample(3000, 5);
    if (kind == "free") f.Write(name, plain);
    if (kind == "readonly") {
        f.Write(name, plain);
        ::chmod(qPrintable(name), 0444);
    }
    if (kind == "0" || kind == "5") f.Write(name, QByteArray("LOCKE").left(kind.toInt()));
    if (kind == "locked" || kind == "enhanced" || kind == "readonly-locked" || kind == "other-signature") {
        f.Write("letter.doc", plain);
        f.Lock("letter.doc", name, "Owner7", kind == "enhanced", kind == "other-signature" ? "OTHER" : "LOCKE");
        if (kind == "readonly-locked") ::chmod(qPrintable(name), 0444);
    }
    if (kind == "longowner") {
        f.Write("x", plain);
        f.Lock("x", name, "ABCDEFGHIJKLMNOPQRST", false);
    }
    QVERIFY(QFile::exists(name));
    QVERIFY(f.boxes.empty());
    f.ui()->FileListBox->refresh();

    // Start from the opposite Enhanced state with box and engine agreeing,
    // and a stale owner, so that each field has to be set.
    f.Toggle(ui->cbEnhanced);
    if (ui->cbEnhanced->isChecked() == enhanced) f.Toggle(ui->cbEnhanced);
    QCOMPARE(f.engine()->Ehnanced(), !enhanced);
    ui->FileOwner->setText("stale");

    QVERIFY(f.Select(name));
    QCOMPARE(MainForm->SelectedPath(), f.Path(name));
    QCOMPARE(ui->FileStatus->text(), status);
    QCOMPARE(ui->FileOwner->text(), owner);
    QCOMPARE(ui->cbEnhanced->isChecked(), enhanced);
    QCOMPARE(f.engine()->Ehnanced(), enhanced);
    // The proposal does not depend on the state.
    QCOMPARE(ui->OuterFileName->text(), name + ".Crypto");
    QCOMPARE(ui->BckFileName->text(), QString("Backup Disabled"));
    QVERIFY(f.boxes.empty());

    // With the backup on, the backup name is proposed as well.
    f.Toggle(ui->BackupYN);
    QVERIFY(f.Select(name));
    QCOMPARE(ui->BckFileName->text(), name + ".Backup");
    QVERIFY(ui->BckFileName->isEnabled());
}

void MainWindowTest::selectionReadsALockedFileOnce_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("owner");
    QTest::newRow("layered") << "letter.doc.Crypto" << "File Locked" << "Owner7";
    QTest::newRow("age") << "letter.doc.age" << "File Locked" << "";
    QTest::newRow("locked folder") << "photos.tar.age" << "Folder Locked" << "";
}

// One look at a selected file tells its state, its format and its owner:
// a slow disk or a pipe would hold the window up once per look.
void MainWindowTest::selectionReadsALockedFileOnce()
{
    QFETCH(QString, name);
    QFETCH(QString, status);
    QFETCH(QString, owner);
    auto* ui = f.ui();
    if (name.endsWith(".Crypto")) {
        f.Write("letter.doc", f.Sample(3000, 5));
        f.Lock("letter.doc", name, owner, false);
    } else {
        f.Write(name, "age-encryption.org/v1\n-> scrypt c2FsdA 10\nYWJj\n--- bWFj\n");
    }
    ui->FileListBox->refresh();
    // The list's own marks are read first, on their thread; they are read
    // once a row.
    const auto items = ui->FileListBox->findItems(name, Qt::MatchExactly);
    QCOMPARE(items.size(), 1);
    QTRY_VERIFY(items.first()->data(ui::TLockedFileMarks::LockedRole).toBool());

    OpenCount opens(f.Path(name));
    QVERIFY(opens.Watching());
    QVERIFY(f.Select(name));

    QCOMPARE(opens.Seen(), 1);
    QCOMPARE(ui->FileStatus->text(), status);
    QCOMPARE(ui->FileOwner->text(), owner);
    QCOMPARE(ui->cbStrong->isChecked(), !name.endsWith(".Crypto"));
    QVERIFY(f.boxes.empty());
}

void MainWindowTest::runReadsTheSelectedFileOnce_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<bool>("decode");
    QTest::addColumn<QString>("output");
    QTest::newRow("layered encode") << "letter.doc" << false << "letter.doc.Crypto";
    QTest::newRow("layered decode") << "letter.doc.Crypto" << true << "letter.doc";
    QTest::newRow("age decode") << "letter.doc.age" << true << "letter.doc";
}

// A command opens the selected file once: what it is (which questions the
// window asks) and the run itself read the same open file.
void MainWindowTest::runReadsTheSelectedFileOnce()
{
    QFETCH(QString, input);
    QFETCH(bool, decode);
    QFETCH(QString, output);
    auto* ui = f.ui();
    const QByteArray plain = f.Sample(3000, 6);
    f.Write("letter.doc", plain);
    if (input.endsWith(".Crypto")) f.Lock("letter.doc", input, "Owner7", false);
    if (input.endsWith(".age")) {
        // Locked under the two parts the window's boxes will hold.
        veilbox::RunRequest lock;
        lock.input = "letter.doc";
        lock.output = input.toStdString();
        lock.format = veilbox::Format::Strong;
        lock.strong.workFactor = 10;
        lock.strong.passphrase = age::SecretFrom(std::string(WindowFixture::kFirstPart) + WindowFixture::kSecondPart);
        QVERIFY(veilbox::Run(lock).outcome == veilbox::Outcome::Done);
    }
    ui->FileListBox->refresh();
    // The list's own marks are read on their thread: before the count.
    const auto items = ui->FileListBox->findItems(input, Qt::MatchExactly);
    QCOMPARE(items.size(), 1);
    QTRY_VERIFY(items.first()->data(ui::TLockedFileMarks::LockedRole).isValid());
    f.TypePasswords();
    QVERIFY(f.Select(input));
    f.Type(ui->OuterFileName, output);

    OpenCount opens(f.Path(input));
    QVERIFY(opens.Watching());
    f.Click(decode ? ui->SpeedButton2 : ui->SpeedButton1);

    QCOMPARE(f.Texts(), QStringList());
    QVERIFY(!QFile::exists(input));
    if (decode) QCOMPARE(f.Read(output), plain);
    QCOMPARE(opens.Seen(), 1);
}

void MainWindowTest::vanishedFileKeepsTheStatus()
{
    auto* ui = f.ui();
    f.Write("a.doc", f.Sample(100, 1));
    f.Lock("a.doc", "a.doc.Crypto", "Keeper", true);
    f.Write("gone.doc", "soon gone");
    ui->FileListBox->refresh();
    f.Toggle(ui->BackupYN);

    QVERIFY(f.Select("a.doc.Crypto"));
    QCOMPARE(ui->FileStatus->text(), QString("File Locked"));
    QVERIFY(QFile::remove("gone.doc"));
    QVERIFY(f.Select("gone.doc"));

    QCOMPARE(ui->FileStatus->text(), QString("File Locked"));
    QCOMPARE(ui->FileOwner->text(), QString("Keeper"));
    QVERIFY(ui->cbEnhanced->isChecked());
    QVERIFY(f.engine()->Ehnanced());
    QCOMPARE(ui->OuterFileName->text(), QString("gone.doc.Crypto"));
    QCOMPARE(ui->BckFileName->text(), QString("gone.doc.Backup"));
    QVERIFY(f.boxes.empty());
}

void MainWindowTest::currentDirectoryFollowsTheShownDirectory()
{
    auto* ui = f.ui();
    auto* dirs = ui->DirectoryListBox;
    QVERIFY(f.Select("notes.txt"));
    f.Toggle(ui->BackupYN);
    QCOMPARE(ui->BckDirectory->text(), f.root());

    // Open a subdirectory by double-click.
    QVERIFY(f.OpenDirectory(dirs, f.Path("sub")));
    QCOMPARE(MainForm->ShownDirectory(), f.Path("sub"));
    QVERIFY(f.CurrentIsShown());
    QCOMPARE(f.Listed(), QStringList{"inside.txt"});
    QVERIFY(ui->FileListBox->selectedItems().isEmpty());
    // The status still describes the file selected before.
    QCOMPARE(ui->FileStatus->text(), QString("File Free"));
    QCOMPARE(ui->OuterFileName->text(), QString("notes.txt.Crypto"));
    // With the backup on, the new directory goes to BckDirectory at once.
    QCOMPARE(ui->BckDirectory->text(), f.Path("sub"));

    // The list: the levels from the root down, then the subdirectories.
    const QStringList levels = f.Path("sub").split('/', Qt::SkipEmptyParts);
    QCOMPARE(dirs->count(), levels.size() + 2);
    QCOMPARE(dirs->item(0)->text(), QString("/"));
    QCOMPARE(dirs->item(levels.size())->text(), QString("sub"));
    QCOMPARE(dirs->entryPath(levels.size() + 1), f.Path("sub/deeper"));

    // Enter on a level above opens it; a single click only selects.
    const int parentRow = levels.size() - 1;
    QTest::mouseClick(dirs->viewport(), Qt::LeftButton, {}, dirs->visualItemRect(dirs->item(parentRow)).center());
    QCOMPARE(MainForm->ShownDirectory(), f.Path("sub"));
    QTest::keyClick(dirs, Qt::Key_Return);
    QCOMPARE(MainForm->ShownDirectory(), f.root());
    QVERIFY(f.CurrentIsShown());
    QVERIFY(f.Listed().contains("notes.txt"));

    // A directory that has gone cannot be entered: an error box, and
    // nothing moves.
    QDir().mkdir("brief");
    QVERIFY(f.OpenDirectory(dirs, f.root()));  // lists it
    QVERIFY(QDir().rmdir(f.Path("brief")));
    QVERIFY(f.OpenDirectory(dirs, f.Path("brief")));
    QCOMPARE(f.boxes.size(), size_t(1));
    QCOMPARE(f.boxes[0].caption, QString("Veilbox"));
    QCOMPARE(f.boxes[0].icon, QMessageBox::Critical);
    QCOMPARE(MainForm->ShownDirectory(), f.root());
    QVERIFY(f.CurrentIsShown());

    // The root is shown as "/" and a full path there has one separator.
    QVERIFY(f.OpenDirectory(dirs, "/"));
    QCOMPARE(MainForm->ShownDirectory(), QString("/"));
    QVERIFY(f.CurrentIsShown());
    if (!f.Listed().isEmpty()) {
        QVERIFY(f.Select(f.Listed().value(0)));
        QCOMPARE(MainForm->SelectedPath(), "/" + f.Listed().value(0));
    }
}

void MainWindowTest::driveSelectorChangesDirectory()
{
    auto* combo = f.ui()->DriveComboBox1;
    const QString home = QStorageInfo(f.root()).rootPath();
    QCOMPARE(combo->currentData().toString(), home);
    // Another volume that can be entered.
    int other = -1;
    for (int i = 0; i < combo->count(); ++i) {
        const QString r = combo->itemData(i).toString();
        if (r != home && QDir(r).isReadable()) {
            other = i;
            break;
        }
    }
    if (other < 0) QSKIP("only one volume is mounted");

    combo->setFocus();
    const int start = combo->currentIndex();
    for (int i = start; i != other; other > start ? ++i : --i)
        QTest::keyClick(combo, other > start ? Qt::Key_Down : Qt::Key_Up);
    QCOMPARE(combo->currentIndex(), other);
    QCOMPARE(MainForm->ShownDirectory(), combo->itemData(other).toString());
    QVERIFY(f.CurrentIsShown());

    // Back on the first volume, the directory last shown there returns.
    for (int i = other; i != start; other > start ? --i : ++i)
        QTest::keyClick(combo, other > start ? Qt::Key_Up : Qt::Key_Down);
    QCOMPARE(MainForm->ShownDirectory(), f.root());
    QVERIFY(f.CurrentIsShown());
}

void MainWindowTest::ownerReadErrorReachesTheErrorBox_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<char>("marker");
    QTest::newRow("6 bytes, enhanced") << 6 << 'N';
    QTest::newRow("10 bytes, normal") << 10 << 'D';
    QTest::newRow("26 bytes, enhanced") << 26 << 'N';
}

void MainWindowTest::ownerReadErrorReachesTheErrorBox()
{
    QFETCH(int, size);
    QFETCH(char, marker);
    auto* ui = f.ui();
    f.Write("real.doc", f.Sample(500, 3));
    f.Lock("real.doc", "real.Crypto", "Keeper", marker != 'N');
    f.Write("short.bin", (QByteArray("LOCKE") + marker + QByteArray(size, 'x')).left(size));
    ui->FileListBox->refresh();

    QVERIFY(f.Select("real.Crypto"));
    QCOMPARE(ui->FileOwner->text(), QString("Keeper"));
    QVERIFY(f.boxes.empty());

    QVERIFY(f.Select("short.bin"));
    QCOMPARE(f.boxes.size(), size_t(1));
    QCOMPARE(f.boxes[0].caption, QString("Veilbox"));
    QCOMPARE(f.boxes[0].icon, QMessageBox::Critical);
    QCOMPARE(f.boxes[0].text, QString("Read beyond end of file"));
    // What the handler did before the error stays; the owner is the old one.
    QCOMPARE(ui->FileStatus->text(), QString("File Locked"));
    QCOMPARE(ui->cbEnhanced->isChecked(), marker == 'N');
    QCOMPARE(ui->FileOwner->text(), QString("Keeper"));
    QCOMPARE(ui->OuterFileName->text(), QString("short.bin.Crypto"));

    // The program goes on.
    QVERIFY(f.Select("notes.txt"));
    QCOMPARE(ui->FileStatus->text(), QString("File Free"));
    QCOMPARE(f.boxes.size(), size_t(1));
}

void MainWindowTest::closingTheMainWindowFreesIt()
{
    QPointer<TMainForm> window = MainForm;
    QVERIFY(MainForm->close());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(window.isNull());
    QCOMPARE(MainForm, nullptr);
    QVERIFY(f.boxes.empty());
}

void MainWindowTest::everyControlHasAnAccessibleName()
{
    auto* ui = f.ui();
    f.Toggle(ui->BackupYN);  // every box enabled
    auto name = [](QWidget* w) {
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(w);
        return iface ? iface->text(QAccessible::Name) : QString();
    };
    // Whatever Tab reaches, every check box and every button (the pointer's
    // buttons are still read out).
    int reached = 0;
    for (QWidget* w : MainForm->findChildren<QWidget*>()) {
        if (!(w->focusPolicy() & Qt::TabFocus) && !qobject_cast<QCheckBox*>(w) && !qobject_cast<QAbstractButton*>(w))
            continue;
        if (w->focusProxy() || !w->isVisibleTo(MainForm)) continue;
        ++reached;
        QVERIFY2(!name(w).isEmpty(), qPrintable(w->objectName()));
    }
    QCOMPARE(reached, 20);

    // Each box's label is its buddy, and the box is named after it.
    const QList<QPair<TLabel*, QWidget*>> pairs{
        {ui->Label1, ui->OuterFileName}, {ui->Label2, ui->OwnerName},    {ui->Label3, ui->BckDirectory},
        {ui->Label4, ui->BckFileName},   {ui->Label5, ui->FirstPass},    {ui->Label6, ui->SecondPass},
        {ui->Label9, ui->BackupYN},      {ui->Label12, ui->CheckSecurity}, {ui->Label13, ui->cbEnhanced},
        {ui->Label14, ui->cbStrong}};
    for (const auto& [label, box] : pairs) {
        QCOMPARE(label->buddy(), box);
        QVERIFY2(name(box).contains(label->text().remove(':'), Qt::CaseInsensitive), qPrintable(name(box)));
    }
    // The two "OffSet Number:" boxes are told apart by the password they
    // pair with: the upper one belongs to the second.
    QCOMPARE(ui->Label7->buddy(), ui->SOffSetNum);
    QCOMPARE(ui->Label8->buddy(), ui->OffSetNum);
    QVERIFY(name(ui->SOffSetNum).contains("Second Part"));
    QVERIFY(name(ui->OffSetNum).contains("First Part"));
    QVERIFY(name(ui->SOffSetNum) != name(ui->OffSetNum));

    // The status box's values are named as shown, each labelled by its
    // caption (RunTest hears them through AT-SPI).
    auto labels = [](QWidget* w) {
        QStringList names;
        for (const auto& [other, relation] : QAccessible::queryAccessibleInterface(w)->relations(QAccessible::Label))
            names << other->text(QAccessible::Name);
        return names;
    };
    QCOMPARE(labels(ui->FileStatus), QStringList{"File Status:"});
    QCOMPARE(labels(ui->FileOwner), QStringList{"Owner:"});
    f.Write("x", f.Sample(100, 1));
    f.Lock("x", "x.Crypto", "Ann", false);
    ui->FileListBox->refresh();
    const QStringList heard{name(ui->FileStatus), name(ui->FileOwner)};
    QVERIFY(f.Select("x.Crypto"));
    const QStringList locked{name(ui->FileStatus), name(ui->FileOwner)};
    QVERIFY(f.Select("notes.txt"));
    const QStringList free{name(ui->FileStatus), name(ui->FileOwner)};
    QCOMPARE(heard + locked + free, QStringList({"none", "none", "File Locked", "Ann", "File Free", "none"}));
}

void MainWindowTest::clickingACheckBoxLabelTicksIt_data()
{
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("box");
    QTest::newRow("Security") << "Label12" << "CheckSecurity";
    QTest::newRow("Enhanced") << "Label13" << "cbEnhanced";
    QTest::newRow("Strong") << "Label14" << "cbStrong";
    QTest::newRow("Backup") << "Label9" << "BackupYN";
}

void MainWindowTest::clickingACheckBoxLabelTicksIt()
{
    QFETCH(QString, label);
    QFETCH(QString, box);
    auto* text = MainForm->findChild<TLabel*>(label);
    auto* check = MainForm->findChild<QCheckBox*>(box);
    QVERIFY(text && check);
    QVERIFY(!check->isChecked());
    f.Click(text);
    QVERIFY(check->isChecked());
    // The box's handler ran, as after a click on the box itself.
    if (box == "CheckSecurity") QVERIFY(f.engine()->Security());
    if (box == "cbEnhanced") QVERIFY(f.engine()->Ehnanced());
    if (box == "BackupYN") QVERIFY(f.ui()->BckFileName->isEnabled());
    if (box == "cbStrong") QVERIFY(!f.ui()->OffSetNum->isEnabled());
    f.Click(text);
    QVERIFY(!check->isChecked());
}

void MainWindowTest::captionsFitTheirRoom()
{
    auto* ui = f.ui();
    // The longest status text the box shows.
    ui->FileStatus->setCaption("File access denied");
    ui->FileOwner->setCaption("Owner7");
    for (TLabel* label : MainForm->findChildren<TLabel*>()) {
        const QString what = label->objectName() + " \"" + label->text() + "\"";
        // Whole: the label is as wide as its text needs ...
        QVERIFY2(label->width() >= label->fontMetrics().horizontalAdvance(label->text()), qPrintable(what));
        QVERIFY2(!label->isElided(), qPrintable(what));
        // ... inside its panel, and clear of every other control there.
        QWidget* parent = label->parentWidget();
        QVERIFY2(parent->rect().contains(label->geometry()), qPrintable(what));
        for (QWidget* other : parent->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            // A check box's 18-pixel cell reaches under its label by a pixel,
            // as designed; its mark does not.
            if (other == label || other == label->buddy() || !other->isVisibleTo(MainForm)) continue;
            const QRect text = label->geometry().adjusted(0, 0, -(label->width() - label->sizeHint().width()), 0);
            QVERIFY2(!text.intersects(other->geometry()), qPrintable(what + " meets " + other->objectName()));
        }
    }
    // "Enhanc" between its box and the Encode/Decode panel; the box itself
    // is read out in full.
    QCOMPARE(ui->Label13->text(), QString("Enhanc"));
    QVERIFY(ui->Label13->x() + ui->Label13->fontMetrics().horizontalAdvance("Enhanc") <= ui->ExecutePanel->x());
    QCOMPARE(ui->cbEnhanced->accessibleName(), QString("Enhanced"));
    // The buttons' captions within the buttons.
    for (QToolButton* button : {ui->SpeedButton1, ui->SpeedButton2, ui->SpeedButton3, ui->KeysButton})
        QVERIFY2(button->fontMetrics().horizontalAdvance(QString(button->text()).remove('&')) + 4 <= button->width(),
                 qPrintable(button->text()));
    // The centred credit line clear of Strong and Keys… on its left and of
    // the About button on its right.
    const int credit = ui->Panel9->fontMetrics().horizontalAdvance(ui->Panel9->caption());
    QVERIFY((ui->Panel9->width() + credit) / 2 < ui->SpeedButton3->x());
    QVERIFY2(ui->KeysButton->geometry().right() < (ui->Panel9->width() - credit) / 2,
             qPrintable(QString::number(credit)));
}

void MainWindowTest::longOwnerIsElidedWithItsTooltip()
{
    auto* ui = f.ui();
    const QString owner = "ABCDEFGHIJKLMNOPQRST";  // the longest there is
    f.Write("x", f.Sample(100, 1));
    f.Lock("x", "x.Crypto", owner, false);
    f.Write("y", f.Sample(100, 2));
    f.Lock("y", "y.Crypto", "Ann", false);
    ui->FileListBox->refresh();

    QVERIFY(f.Select("x.Crypto"));
    QCOMPARE(ui->FileOwner->text(), owner);  // what a screen reader reads
    QVERIFY(ui->FileOwner->isElided());
    QCOMPARE(ui->FileOwner->toolTip(), owner);
    QVERIFY(ui->FileOwner->geometry().right() < ui->Panel8->width());

    QVERIFY(f.Select("y.Crypto"));
    QCOMPARE(ui->FileOwner->text(), QString("Ann"));
    QVERIFY(!ui->FileOwner->isElided());
    QCOMPARE(ui->FileOwner->toolTip(), QString());

    // Long file and directory names carry their whole name as tooltip.
    const QString longName = QString(60, 'n') + ".txt";
    f.Write(longName, "long");
    QDir().mkdir(QString(40, 'd'));
    ui->FileListBox->refresh();
    ui->DirectoryListBox->setDirectory(f.root());
    QCOMPARE(ui->FileListBox->findItems(longName, Qt::MatchExactly).value(0)->toolTip(), longName);
    const auto dirs = ui->DirectoryListBox->findItems(QString(40, 'd'), Qt::MatchExactly);
    QCOMPARE(dirs.value(0)->toolTip(), f.Path(QString(40, 'd')));
}

void MainWindowTest::dropSelectsLikeAClick_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<int>("filter");
    QTest::addColumn<QString>("dropped");
    QTest::addColumn<QString>("directory");
    QTest::addColumn<QString>("selected");
    QTest::addColumn<QString>("status");
    QTest::newRow("file in a subdirectory, on the window") << "MainForm" << 0 << "sub/inside.txt" << "sub"
                                                          << "inside.txt" << "File Free";
    QTest::newRow("file, on a box that takes text") << "OuterFileName" << 0 << "notes.txt" << "" << "notes.txt"
                                                    << "File Free";
    QTest::newRow("read-only file, on the file list") << "FileListBox" << 0 << "readonly.txt" << "" << "readonly.txt"
                                                      << "File access denied";
    QTest::newRow("file the filter hides") << "MainForm" << 3 << "main.c" << "" << "main.c" << "File Free";
    // A folder is the work: its parent shown, nothing selected, the lock's
    // name proposed.
    QTest::newRow("folder") << "MainForm" << 0 << "sub/deeper" << "sub" << "" << "Folder Free";
}

void MainWindowTest::dropSelectsLikeAClick()
{
    QFETCH(QString, target);
    QFETCH(int, filter);
    QFETCH(QString, dropped);
    QFETCH(QString, directory);
    QFETCH(QString, selected);
    QFETCH(QString, status);
    auto* ui = f.ui();
    for (int i = 0; i < filter; ++i) QTest::keyClick(ui->FilterComboBox1, Qt::Key_Down);
    QWidget* on = target == "MainForm" ? MainForm : MainForm->findChild<QWidget*>(target);
    if (auto* list = qobject_cast<QListWidget*>(on)) on = list->viewport();
    QVERIFY(on);

    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(f.Path(dropped))});
    data.setText(QUrl::fromLocalFile(f.Path(dropped)).toString());
    const QPoint at = on->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(on, &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(on, &drop);
    QVERIFY(drop.isAccepted());

    QCOMPARE(MainForm->ShownDirectory(), directory.isEmpty() ? f.root() : f.Path(directory));
    QVERIFY(f.CurrentIsShown());
    QCOMPARE(MainForm->SelectedPath(), selected.isEmpty() ? QString() : MainForm->ShownDirectory() + "/" + selected);
    QCOMPARE(ui->FileStatus->text(), status);
    QCOMPARE(MainForm->WorkFolder(), selected.isEmpty() ? f.Path(dropped) : QString());
    QCOMPARE(ui->cbStrong->isChecked(), selected.isEmpty());
    QCOMPARE(ui->OuterFileName->text(), selected.isEmpty() ? QFileInfo(dropped).fileName() + ".tar.age"
                                                           : selected + ".Crypto");
    // A box that takes text did not take the file's name.
    QVERIFY(!ui->OuterFileName->text().contains("file:"));
    QVERIFY(f.boxes.empty());
}

void MainWindowTest::commandLineFileSelectsLikeAClick()
{
    auto* ui = f.ui();
    f.Write("letter.doc", f.Sample(400, 2));
    f.Lock("letter.doc", "sub/letter.Crypto", "Writer", true);
    QCommandLineParser parser;
    ui::SetupParser(parser);
    QVERIFY(parser.parse({"veilbox", "sub/letter.Crypto"}));
    QString error;
    QVERIFY(ui::OpenFileArgument(parser, MainForm, &error));
    QCOMPARE(MainForm->ShownDirectory(), f.Path("sub"));
    QVERIFY(f.CurrentIsShown());
    QCOMPARE(MainForm->SelectedPath(), f.Path("sub/letter.Crypto"));
    QCOMPARE(ui->FileStatus->text(), QString("File Locked"));
    QCOMPARE(ui->FileOwner->text(), QString("Writer"));
    QVERIFY(ui->cbEnhanced->isChecked());
    QCOMPARE(ui->OuterFileName->text(), QString("letter.Crypto.Crypto"));

    // Nothing named: nothing changes. A missing file or a hidden one: said.
    QVERIFY(parser.parse({"veilbox"}));
    QVERIFY(ui::OpenFileArgument(parser, MainForm, &error));
    QVERIFY(parser.parse({"veilbox", f.Path("missing.doc")}));
    QVERIFY(!ui::OpenFileArgument(parser, MainForm, &error));
    QVERIFY(error.contains("missing.doc"));
    QVERIFY(parser.parse({"veilbox", f.Path(".hidden")}));
    QVERIFY(!ui::OpenFileArgument(parser, MainForm, &error));
    QVERIFY(error.contains(".hidden"));
    QVERIFY(f.boxes.empty());
    // At start-up that is said in a box too, once the event loop runs: a
    // file manager shows no standard error.
    ui::OpenFileArgumentAtStart(parser, MainForm);
    QTRY_COMPARE(f.Texts(), QStringList({error}));
    f.boxes.clear();

    // As the file managers' actions start it: every item after "--", a name
    // that looks like an option among them, or file:// URIs. Several files
    // are the batch.
    const QString hostile = QStringLiteral("-f $(touch x) \"it's\".doc");
    f.Write(hostile, f.Sample(300, 3));
    f.Write("other.doc", f.Sample(300, 4));
    for (const QStringList& arguments :
         {QStringList{"veilbox", "--", hostile, "other.doc"},
          QStringList{"veilbox", "--", QUrl::fromLocalFile(f.Path(hostile)).toString(QUrl::FullyEncoded),
                      QUrl::fromLocalFile(f.Path("other.doc")).toString(QUrl::FullyEncoded)}}) {
        QVERIFY(parser.parse(arguments));
        QVERIFY2(ui::OpenFileArgument(parser, MainForm, &error), qPrintable(error));
        QCOMPARE(MainForm->Batch(), QStringList({f.Path(hostile), f.Path("other.doc")}));
        QCOMPARE(MainForm->SelectedPath(), QString());
        QCOMPARE(ui->FileStatus->text(), QString("2 files:\n2 free, 0 locked"));
    }
    QVERIFY(!QFile::exists(f.Path("x")));
    // A URI whose non-ASCII name is escaped, or left as it is.
    const QString accented = QString::fromUtf8("caf\xc3\xa9 x.doc");
    f.Write(accented, f.Sample(300, 5));
    for (const QString& uri : {QUrl::fromLocalFile(f.Path(accented)).toString(QUrl::FullyEncoded),
                               QStringLiteral("file://") + f.Path(accented)}) {
        QVERIFY(parser.parse({"veilbox", "--", uri}));
        QVERIFY2(ui::OpenFileArgument(parser, MainForm, &error), qPrintable(error));
        QCOMPARE(MainForm->SelectedPath(), f.Path(accented));
    }

    // A folder is the work; a folder with other items is not taken, and
    // said; the files are.
    // Named with a trailing slash, as a shell completes it, or as ".".
    for (const char* name : {"sub", "sub/", "./sub/."}) {
        QVERIFY(parser.parse({"veilbox", "--", name}));
        QVERIFY(ui::OpenFileArgument(parser, MainForm, &error));
        QCOMPARE(MainForm->WorkFolder(), f.Path("sub"));
        QCOMPARE(MainForm->ShownDirectory(), QFileInfo(f.Path("sub")).absolutePath());
        QCOMPARE(ui->OuterFileName->text(), QString("sub.tar.age"));
        QVERIFY(MainForm->Batch().isEmpty());
    }
    QVERIFY(parser.parse({"veilbox", "--", "sub", "other.doc", "missing.doc", hostile}));
    QVERIFY(!ui::OpenFileArgument(parser, MainForm, &error));
    QCOMPARE(error, QString("missing.doc: no such file or directory\n" + f.Path("sub") +
                            ": a folder is locked on its own, not with other items; it was not opened"));
    QVERIFY(MainForm->WorkFolder().isEmpty());
    QCOMPARE(MainForm->Batch(), QStringList({f.Path("other.doc"), f.Path(hostile)}));
    // Several folders: none is taken, each is said, the work stays.
    QVERIFY(parser.parse({"veilbox", "--", "sub", "sub/deeper"}));
    QVERIFY(!ui::OpenFileArgument(parser, MainForm, &error));
    QCOMPARE(error.count("a folder is locked on its own"), 2);
    QVERIFY(MainForm->WorkFolder().isEmpty());
    QCOMPARE(MainForm->Batch(), QStringList({f.Path("other.doc"), f.Path(hostile)}));
    QVERIFY(f.boxes.empty());
}

void MainWindowTest::desktopEntryStartsWithEveryFileAsTheBatch()
{
    // The menu's entry as the desktop runs it: %F is the chosen files, each
    // one argument.
    QFile entry(QStringLiteral(VEILBOX_DESKTOP_ENTRY));
    QVERIFY(entry.open(QIODevice::ReadOnly));
    QString exec;
    for (const QByteArray& line : entry.readAll().split('\n'))
        if (line.startsWith("Exec=")) exec = QString::fromUtf8(line.mid(5));
    QCOMPARE(exec, QString("veilbox %F"));
    f.Write("locked.doc", f.Sample(300, 9));
    f.Lock("locked.doc", "locked.doc.Crypto", "Me", false);
    const QStringList chosen{f.Path("report.doc"), f.Path("locked.doc.Crypto"), f.Path("sub/inside.txt")};
    QStringList arguments;
    for (const QString& word : exec.split(' ')) {
        if (word == "%F")
            arguments << chosen;
        else
            arguments << word;
    }
    QCommandLineParser parser;
    ui::SetupParser(parser);
    QVERIFY(parser.parse(arguments));
    QString error;
    QVERIFY2(ui::OpenFileArgument(parser, MainForm, &error), qPrintable(error));
    QCOMPARE(MainForm->Batch(), chosen);
    QCOMPARE(f.ui()->FileStatus->text(), QString("3 files:\n2 free, 1 locked"));
    QVERIFY(!f.ui()->OuterFileName->isEnabled());
    QVERIFY(f.boxes.empty());
}

void MainWindowTest::dropOfSeveralFilesIsABatchUntilAClick()
{
    auto* ui = f.ui();
    f.Write("locked.doc", f.Sample(300, 9));
    f.Lock("locked.doc", "locked.doc.Crypto", "Me", false);
    f.Write("tiny", "abc");  // too short to tell: not accessible
    ::mkfifo("pipe", 0600);
    f.Toggle(ui->BackupYN);
    auto drop = [&](const QStringList& names) {
        QStringList paths;
        for (const QString& name : names) paths << f.Path(name);
        QVERIFY(f.Drop(ui->FileListBox->viewport(), paths));
    };
    drop({"report.doc", "locked.doc.Crypto", "sub/inside.txt", "tiny"});
    QCOMPARE(MainForm->Batch(),
             QStringList({f.Path("report.doc"), f.Path("locked.doc.Crypto"), f.Path("sub/inside.txt"), f.Path("tiny")}));
    QCOMPARE(ui->FileStatus->text(), QString("4 files:\n2 free, 1 locked,\n1 not accessible"));
    // A batch has no owner: the states take the owner's row.
    QVERIFY(!ui->FileOwner->isVisible() && !ui->Label10->isVisible());
    QVERIFY(!ui->FileStatus->isElided());
    QVERIFY(ui->FileStatus->geometry().bottom() < ui->Panel8->height());
    QCOMPARE(MainForm->ShownDirectory(), f.root());
    QCOMPARE(MainForm->SelectedPath(), QString());
    // Each file has its own output and backup: neither box names one.
    QVERIFY(!ui->OuterFileName->isEnabled());
    QCOMPARE(ui->OuterFileName->text(), QString());
    QVERIFY(!ui->BckFileName->isEnabled());
    QVERIFY(ui->BckDirectory->isEnabled());
    QVERIFY(f.boxes.empty());

    // A click in the list ends the batch and selects the file, as ever.
    QVERIFY(f.Select("notes.txt"));
    QVERIFY(MainForm->Batch().isEmpty());
    QCOMPARE(ui->FileStatus->text(), QString("File Free"));
    QVERIFY(ui->FileOwner->isVisible() && ui->Label10->isVisible());
    QVERIFY(ui->OuterFileName->isEnabled());
    QCOMPARE(ui->OuterFileName->text(), QString("notes.txt.Crypto"));
    QVERIFY(ui->BckFileName->isEnabled());
    QCOMPARE(ui->BckFileName->text(), QString("notes.txt.Backup"));

    // A pipe and a folder among files are not taken, and that is said.
    drop({"report.doc", "pipe", "sub", "notes.txt"});
    QCOMPARE(MainForm->Batch(), QStringList({f.Path("report.doc"), f.Path("notes.txt")}));
    QCOMPARE(f.Texts(), QStringList({f.Path("sub") +
                                     ": a folder is locked on its own, not with other items; it was not opened\n" +
                                     f.Path("pipe") + ": not a regular file; it was not taken into the batch"}));
}

void MainWindowTest::pressOnOneReleaseOnAnotherActsOnTheSecond()
{
    auto* ui = f.ui();
    const QByteArray first = f.Sample(2000, 1);
    const QByteArray second = f.Sample(3000, 2);
    f.Write("a.txt", first);
    f.Write("b.txt", second);
    ui->FileListBox->refresh();
    f.TypePasswords();
    auto at = [&](const QString& name) {
        return ui->FileListBox->visualItemRect(ui->FileListBox->findItems(name, Qt::MatchExactly).first()).center();
    };
    QWidget* list = ui->FileListBox->viewport();

    // Pressed on a.txt, dragged and released on b.txt.
    QTest::mousePress(list, Qt::LeftButton, {}, at("a.txt"));
    QTest::mouseMove(list, at("b.txt"));
    QTest::mouseRelease(list, Qt::LeftButton, {}, at("b.txt"));
    QCOMPARE(MainForm->SelectedPath(), f.Path("b.txt"));
    // The status box and the proposal describe what is selected.
    QCOMPARE(ui->OuterFileName->text(), QString("b.txt.Crypto"));
    QCOMPARE(ui->FileStatus->text(), QString("File Free"));

    f.Click(ui->SpeedButton1);
    QCOMPARE(f.Texts(), QStringList());
    QCOMPARE(f.Read("a.txt"), first);
    QVERIFY(!QFile::exists("b.txt"));
    QVERIFY(!QFile::exists("a.txt.Crypto"));
    // b.txt's own bytes, locked under the window's settings.
    TMxCrypto other(nullptr);
    other.SetOffSet1(VEILBOX_DEFAULT_BOX_TEXT);
    other.SetOffSet2(VEILBOX_DEFAULT_BOX_TEXT);
    other.SetPassword1(WindowFixture::kFirstPart);
    other.SetPassword2(WindowFixture::kSecondPart);
    other.SetFile_In("b.txt.Crypto");
    other.SetFile_Out("b.back");
    other.Execute('d');
    QCOMPARE(f.Texts(), QStringList());
    QCOMPARE(f.Read("b.back"), second);
}

void MainWindowTest::keyboardSelectionUpdatesTheStatus()
{
    auto* ui = f.ui();
    f.Write("k1.txt", "plain one");
    f.Write("k2.txt", "plain two");
    f.Lock("k2.txt", "k3.Crypto", "Keyholder", false);
    ui->FileListBox->refresh();
    const QStringList listed = f.Listed();
    QWidget* list = ui->FileListBox;
    list->setFocus();

    auto describes = [&](const QString& name) {
        return MainForm->SelectedPath() == f.Path(name) && ui->OuterFileName->text() == name + ".Crypto";
    };
    QTest::keyClick(list, Qt::Key_Down);  // nothing selected yet: the first entry
    QVERIFY(describes(listed.first()));
    QTest::keyClick(list, Qt::Key_End);
    QVERIFY(describes(listed.last()));
    QTest::keyClick(list, Qt::Key_Home);
    QVERIFY(describes(listed.first()));

    // Down to the locked file: the status and the owner follow.
    const int locked = static_cast<int>(listed.indexOf("k3.Crypto"));
    for (int row = 0; row < locked; ++row) QTest::keyClick(list, Qt::Key_Down);
    QVERIFY(describes("k3.Crypto"));
    QCOMPARE(ui->FileStatus->text(), QString("File Locked"));
    QCOMPARE(ui->FileOwner->text(), QString("Keyholder"));
    QTest::keyClick(list, Qt::Key_Up);
    QCOMPARE(ui->FileStatus->text(), QString("File Free"));
    QCOMPARE(ui->FileOwner->text(), QString());

    // Ctrl+Space clears the selection and Space selects the entry again:
    // it is described again.
    const QString current = ui->FileListBox->currentItem()->text();
    QTest::keyClick(list, Qt::Key_Space, Qt::ControlModifier);
    QVERIFY(MainForm->SelectedPath().isEmpty());
    ui->OuterFileName->setText("typed over");
    QTest::keyClick(list, Qt::Key_Space);
    QVERIFY(describes(current));
    QVERIFY(f.boxes.empty());
}

void MainWindowTest::listRowsAreSixteenPixelsHigh()
{
    auto* ui = f.ui();
    for (QListWidget* list : {static_cast<QListWidget*>(ui->DirectoryListBox), static_cast<QListWidget*>(ui->FileListBox)}) {
        QVERIFY(list->count() > 1);
        QCOMPARE(list->iconSize(), QSize(16, 16));
        for (int row = 0; row < 2; ++row) QCOMPARE(list->visualItemRect(list->item(row)).height(), 16);
        QCOMPARE(list->visualItemRect(list->item(1)).top() - list->visualItemRect(list->item(0)).top(), 16);
    }
    // Nine entries in the lists' height, the last one partly.
    QVERIFY(ui->FileListBox->viewport()->height() > 8 * 16);
}

UI_TEST_MAIN(MainWindowTest)
#include "MainWindowTest.moc"
