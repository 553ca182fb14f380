// The main window at start, its browsing controls, the working-directory
// rule and what selecting a file shows.
#include <sys/stat.h>

#include <QComboBox>
#include <QStorageInfo>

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
    void fileListShowsOnlyMatchingPlainFiles();
    void filterSelectorGivesItsMasks_data();
    void filterSelectorGivesItsMasks();
    void selectionShowsStatus_data();
    void selectionShowsStatus();
    void vanishedFileKeepsTheStatus();
    void currentDirectoryFollowsTheShownDirectory();
    void driveSelectorChangesDirectory();
    void ownerReadErrorReachesTheErrorBox_data();
    void ownerReadErrorReachesTheErrorBox();
    void closingTheMainWindowFreesIt();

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

void MainWindowTest::startsOnCurrentDirectoryWithItsDefaults()
{
    auto* ui = f.ui();
    QCOMPARE(MainForm->ShownDirectory(), f.root());
    QVERIFY(f.CurrentIsShown());
    QCOMPARE(MainForm->windowTitle(), QString("Veilbox v. 1.1"));
    QCOMPARE(MainForm->size(), QSize(490, 346));

    // The build setting's text, masked and limited to 6 characters.
    for (QLineEdit* box : {ui->FirstPass, ui->SecondPass, ui->SOffSetNum, ui->OffSetNum}) {
        QCOMPARE(box->text(), QString(VEILBOX_DEFAULT_BOX_TEXT));
        QCOMPARE(box->echoMode(), QLineEdit::Password);
        QCOMPARE(box->maxLength(), 6);
    }
    QCOMPARE(QString(VEILBOX_DEFAULT_BOX_TEXT), QString("vuq"));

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
    auto walk = [&]() -> QStringList {
        QStringList seen;
        ui->DriveComboBox1->setFocus();
        for (int i = 0; i < 19; ++i) {
            if (!QApplication::focusWidget()) return seen << "no focus";
            seen << QApplication::focusWidget()->objectName();
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        }
        return seen;
    };
    // Reading order: the top row, the two lists, the left column, the right
    // column, then the buttons; disabled boxes are skipped.
    const QStringList disabled{"DriveComboBox1", "FilterComboBox1", "DirectoryListBox", "FileListBox", "OuterFileName",
                               "OwnerName", "BackupYN", "FirstPass", "SecondPass", "SOffSetNum", "OffSetNum",
                               "CheckSecurity", "cbEnhanced", "SpeedButton1", "SpeedButton2", "SpeedButton3",
                               "DriveComboBox1", "FilterComboBox1", "DirectoryListBox"};
    QCOMPARE(walk(), disabled);

    // With the backup on, its two boxes take their places.
    f.Toggle(ui->BackupYN);
    const QStringList enabled{"DriveComboBox1", "FilterComboBox1", "DirectoryListBox", "FileListBox", "OuterFileName",
                              "OwnerName", "BackupYN", "BckDirectory", "BckFileName", "FirstPass", "SecondPass",
                              "SOffSetNum", "OffSetNum", "CheckSecurity", "cbEnhanced", "SpeedButton1",
                              "SpeedButton2", "SpeedButton3", "DriveComboBox1"};
    QCOMPARE(walk(), enabled);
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

UI_TEST_MAIN(MainWindowTest)
#include "MainWindowTest.moc"
