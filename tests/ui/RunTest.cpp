// Encode and Decode on real work: the run goes off the UI thread, a
// progress dialog with Cancel appears when it lasts, the engine's messages
// still come as boxes on the UI thread while the run waits, the window takes
// no other input meanwhile, and closing the window or a quit signal cancels
// the run before anything ends.
#include <QDialogButtonBox>
#include <QLabel>
#include <QMap>
#include <QProgressBar>
#include <QProcess>
#include <QPushButton>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>
#include <utility>

#include "age/Age.h"
#include "tests/support/SshKeyRounds.h"
#include "ui/CommandRun.h"
#include "engine/Run.h"
#include "ui/Signals.h"
#include "UiTestSupport.h"

using uitest::WindowFixture;

namespace {

// Makes the next run wait after its first chunk until released (at most
// ten seconds, so that a broken run cannot hang the test).
class Stall {
public:
    Stall()
    {
        MainForm->RunHooks().observer = [this](std::uint64_t done, std::uint64_t total) {
            ++reports;
            if (done == 0 || done >= total) return;
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!released.load() && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            if (!released.load()) timedOut = true;
        };
    }
    ~Stall()
    {
        if (MainForm) MainForm->RunHooks().observer = {};
    }

    std::atomic<bool> released{false};
    std::atomic<int> reports{0};
    std::atomic<bool> timedOut{false};
};

// Runs step every 20 ms on the UI thread (inside the run's own event loop)
// until it returns true.
void Every20ms(QObject* owner, std::function<bool()> step)
{
    auto* timer = new QTimer(owner);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, step] {
        if (step()) timer->deleteLater();
    });
    timer->start(20);
}

TProgressForm* VisibleDialog()
{
    ui::TCommandRun* run = uitest::CurrentRun();
    return run && run->Dialog() && run->Dialog()->isVisible() ? run->Dialog() : nullptr;
}

QStringList Everything()
{
    return QDir().entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// The program itself, offscreen, driven by the window driver's settings in
// folder: it must end by itself, normally and with status 0, the driver
// finding nothing amiss. Its wait is only a guard against a hang.
void ExpectTheDrivenProgramEnds(const QString& folder, const QMap<QString, QString>& drive,
                                const QStringList& arguments = {})
{
    QProcess window;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("LD_PRELOAD", QStringLiteral(VEILBOX_WINDOW_DRIVER_PATH));
    for (auto it = drive.begin(); it != drive.end(); ++it) env.insert(it.key(), it.value());
    window.setProcessEnvironment(env);
    window.setWorkingDirectory(folder);
    window.start(VEILBOX_WINDOW_PATH, arguments);
    QVERIFY(window.waitForStarted());
    const bool ended = window.waitForFinished(20000);
    if (!ended) {
        window.kill();
        window.waitForFinished();
    }
    const QString err = QString::fromLocal8Bit(window.readAllStandardError());
    QVERIFY2(ended, "the program did not end");
    QVERIFY2(!err.contains("driver:"), qPrintable(err));
    QCOMPARE(window.exitStatus(), QProcess::NormalExit);
    QCOMPARE(window.exitCode(), 0);
}

}  // namespace

class RunTest : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        QVERIFY(f.Start());
        f.TypePasswords();
    }
    void cleanup() { f.Stop(); }

    void dialogWaitsForItsDelay();
    void shortRunLeavesOnlyItsMessage_data();
    void shortRunLeavesOnlyItsMessage();
    void longNameKeepsTheDialogNarrow();
    void cancelKeepsEverything_data();
    void cancelKeepsEverything();
    void windowTakesNoInputDuringARun();
    void cancelInABatchStopsAfterTheFileUnderWay();
    void closingTheWindowCancelsFirst();
    void closingTheWindowEndsTheProgramOverTheSignatureDialog();
    void signalEndsTheProgramOverABox_data();
    void signalEndsTheProgramOverABox();
    void screenReaderHearsTheStatus();
    void cancelEndsALockedKeysDerivation();
    void quitSignalCancelsThenQuits();  // last: it installs the process's handlers
    void signalThatCancelsARunEndsTheProgramByIt_data();
    void signalThatCancelsARunEndsTheProgramByIt();

private:
    WindowFixture f;
};

void RunTest::dialogWaitsForItsDelay()
{
    auto* ui = f.ui();
    f.Write("small.doc", f.Sample(200000, 1));
    ui->FileListBox->refresh();
    QVERIFY(f.Select("small.doc"));

    // A delay no run here reaches: the run ends without a dialog.
    const int before = std::exchange(MainForm->RunHooks().progressDelayMs, 60 * 60 * 1000);
    int shown = 0;
    int reports = 0;
    MainForm->RunHooks().observer = [&](std::uint64_t, std::uint64_t) { ++reports; };
    // Local, so that it stops with this test and never counts into a later
    // test's stack.
    QTimer watch;
    connect(&watch, &QTimer::timeout, [&] {
        if (VisibleDialog()) ++shown;
    });
    watch.start(5);
    f.Click(ui->SpeedButton1);
    MainForm->RunHooks().observer = {};
    QCOMPARE(f.Texts(), QStringList());
    QCOMPARE(f.Listed(), QStringList{"small.doc.Crypto"});
    QVERIFY(reports >= 2);  // the engine did report, on its own thread
    QCOMPARE(shown, 0);

    // No delay: a run held at its first chunk shows the dialog, which goes
    // when the run ends.
    MainForm->RunHooks().progressDelayMs = 0;
    QVERIFY(f.Select("small.doc.Crypto"));
    f.Type(ui->OuterFileName, "small.doc");
    {
        Stall stall;
        connect(&watch, &QTimer::timeout, [&] {
            if (VisibleDialog()) stall.released = true;
        });
        f.Click(ui->SpeedButton2);
        QVERIFY(stall.released);
        watch.stop();
    }
    MainForm->RunHooks().progressDelayMs = before;
    QVERIFY(shown > 0);
    QCOMPARE(f.Texts(), QStringList());
    QCOMPARE(f.Listed(), QStringList{"small.doc"});
    QVERIFY(!MainForm->CommandRunning());
    QVERIFY(QApplication::overrideCursor() == nullptr);
}

void RunTest::shortRunLeavesOnlyItsMessage_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("second");  // typed into "Second Part:"
    QTest::addColumn<QString>("message");
    QTest::newRow("file not locked") << "plain.doc" << WindowFixture::kSecondPart << "File not Locked";
    QTest::newRow("wrong password") << "small.Crypto" << "wrong" << "Password incorrect";
    QTest::newRow("strong, wrong passphrase") << "small.age" << "wrong" << "Password incorrect";
}

void RunTest::shortRunLeavesOnlyItsMessage()
{
    QFETCH(QString, input);
    QFETCH(QString, second);
    QFETCH(QString, message);
    auto* ui = f.ui();
    f.Write("plain.doc", f.Sample(3000, 3));
    f.Write("small.doc", f.Sample(3000, 4));
    f.Lock("small.doc", "small.Crypto", "Owner", false);
    {
        veilbox::RunRequest age;
        age.format = veilbox::Format::Strong;
        age.input = "small.txt";
        age.output = "small.age";
        age.strong.passphrase = age::SecretFrom(std::string(WindowFixture::kFirstPart) + WindowFixture::kSecondPart);
        age.strong.workFactor = 10;  // fails in milliseconds
        f.Write("small.txt", f.Sample(3000, 5));
        QVERIFY(veilbox::Run(age).outcome == veilbox::Outcome::Done);
    }
    ui->FileListBox->refresh();
    const QByteArray inputBytes = f.Read(input);
    QVERIFY(f.Select(input));
    f.Type(ui->SecondPass, second);
    f.Type(ui->OuterFileName, "out.doc");

    // A delay no run here reaches: each run ends before it, for sure.
    const int before = std::exchange(MainForm->RunHooks().progressDelayMs, 60 * 60 * 1000);
    ui::SetBoxHook({});  // the real box, as the user sees it
    QString shown;
    QStringList openWithTheBox;  // the windows open, by kind
    bool closedByOk = false;
    Every20ms(this, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible()) return false;
        if (!shown.isEmpty()) {
            box->done(QMessageBox::Ok);  // OK did not close it: end the test's run all the same
            return true;
        }
        shown = box->text();
        // The delay elapses now: whatever the finished run or its dialog
        // still waits for fires at once.
        if (ui::TCommandRun* run = uitest::CurrentRun())
            for (QTimer* timer : run->findChildren<QTimer*>() + run->Dialog()->findChildren<QTimer*>())
                if (timer->isActive()) QMetaObject::invokeMethod(timer, "timeout", Qt::DirectConnection);
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible())
                openWithTheBox << (w == MainForm ? QString("main window") : w == box ? QString("box")
                                                                                      : w->metaObject()->className());
        openWithTheBox.sort();
        QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
        closedByOk = !box->isVisible();
        return closedByOk;
    });
    f.Click(ui->SpeedButton2);
    MainForm->RunHooks().progressDelayMs = before;

    QCOMPARE(shown, message);
    QCOMPARE(openWithTheBox, (QStringList{"box", "main window"}));
    QVERIFY(closedByOk);
    QVERIFY(!MainForm->CommandRunning());
    QCOMPARE(f.Read(input), inputBytes);
    QVERIFY(!QFile::exists("out.doc"));
}

void RunTest::longNameKeepsTheDialogNarrow()
{
    TProgressForm dialog(MainForm);
    const QString text = "Encoding " + QString(250, 'n') + ".tar";
    dialog.setAction(text);
    QVERIFY(dialog.sizeHint().width() < 500);
    QVERIFY(dialog.ui()->ActionLabel->text().endsWith(".tar"));
    QCOMPARE(dialog.ui()->ActionLabel->toolTip(), text);
    QCOMPARE(dialog.ui()->ActionLabel->accessibleName(), text);
}

void RunTest::cancelKeepsEverything_data()
{
    QTest::addColumn<char>("action");
    QTest::addColumn<bool>("existingOutput");
    QTest::addColumn<bool>("enhanced");
    QTest::newRow("encode") << 'c' << false << false;
    QTest::newRow("encode over an existing output") << 'c' << true << true;
    QTest::newRow("decode") << 'd' << false << true;
    QTest::newRow("decode over an existing output") << 'd' << true << false;
}

void RunTest::cancelKeepsEverything()
{
    QFETCH(char, action);
    QFETCH(bool, existingOutput);
    QFETCH(bool, enhanced);
    auto* ui = f.ui();
    const QByteArray plain = f.Sample(5 << 20, 7);
    QString input = "big.bin";
    f.Write(input, plain);
    if (action == 'd') {
        f.Lock("big.bin", "big.bin.Crypto", "Owner", enhanced);
        input = "big.bin.Crypto";
    }
    const QByteArray inputBytes = f.Read(input);
    const QByteArray older = "the user's older file";
    const QString output = "result.out";
    if (existingOutput) f.Write(output, older);
    ui->FileListBox->refresh();
    const QStringList before = Everything();

    QVERIFY(f.Select(input));
    if (action == 'c' && ui->cbEnhanced->isChecked() != enhanced) f.Toggle(ui->cbEnhanced);
    f.Type(ui->OuterFileName, output);
    if (existingOutput) f.answers = {QMessageBox::Yes};

    Stall stall;
    QString title, label;
    bool modal = false, parented = false;
    int bar = -1;
    Every20ms(this, [&] {
        TProgressForm* dialog = VisibleDialog();
        if (!dialog) return false;
        title = dialog->windowTitle();
        label = dialog->ui()->ActionLabel->text();
        modal = dialog->windowModality() == Qt::WindowModal;
        parented = dialog->parentWidget() == MainForm;
        bar = dialog->ui()->Bar->value();
        f.Click(dialog->ui()->CancelButton);
        stall.released = true;
        return true;
    });
    f.Click(action == 'c' ? ui->SpeedButton1 : ui->SpeedButton2);

    QCOMPARE(title, QString("Veilbox"));
    QCOMPARE(label, QString(action == 'c' ? "Encoding " : "Decoding ") + input);
    QVERIFY(modal);
    QVERIFY(parented);
    QVERIFY(bar > 0 && bar < 1000);  // fed by the engine: one chunk of several
    QVERIFY(!stall.timedOut);  // Cancel, not the stall's timeout, ended it

    // Exactly one message, shown on the UI thread while the run waited.
    const QStringList texts = f.Texts();
    QCOMPARE(texts.size(), existingOutput ? 2 : 1);
    QVERIFY2(texts.last().startsWith("Cancelled"), qPrintable(texts.last()));
    QVERIFY(f.boxes.back().onUiThread);
    QVERIFY(f.boxes.back().duringRun);

    // Input byte for byte, the older output as it was, nothing else.
    QCOMPARE(f.Read(input), inputBytes);
    if (existingOutput) QCOMPARE(f.Read(output), older);
    QCOMPARE(Everything(), before);
    QVERIFY(!uitest::CurrentRun());
    QVERIFY(QApplication::overrideCursor() == nullptr);

    // The window works as before: the next run is not cancelled.
    f.boxes.clear();
    f.answers.clear();
    QVERIFY(f.Select(input));
    f.Type(ui->OuterFileName, "again.out");
    f.Click(action == 'c' ? ui->SpeedButton1 : ui->SpeedButton2);
    QCOMPARE(f.Texts(), QStringList());
    QVERIFY(QFile::exists("again.out"));
}

// A batch runs under one dialog, "2 of 4: name" for the file under way,
// its bar over the whole. Cancel during the second file: the first is done,
// the second undone by the engine, the last two not started; the summary
// says each.
void RunTest::cancelInABatchStopsAfterTheFileUnderWay()
{
    auto* ui = f.ui();
    const QStringList names{"a.bin", "b.bin", "c.bin", "d.bin"};
    QList<QByteArray> plain;
    for (int i = 0; i < names.size(); ++i) {
        // Three chunks each: a report comes in the middle of every file.
        plain << f.Sample(3 << 20, static_cast<char>(i + 1));
        f.Write(names[i], plain[i]);
    }
    QStringList paths;
    for (const QString& name : names) paths << f.Path(name);
    QCOMPARE(MainForm->OpenPaths(paths), QString());
    MainForm->RunHooks().progressDelayMs = 0;

    // At the second file's first report in its middle, on the UI thread:
    // what the dialog shows, then Cancel.
    std::atomic<int> started{0};
    std::atomic<bool> pressed{false};
    QString label;
    int bar = -1;
    TProgressForm* firstDialog = nullptr;
    TProgressForm* secondDialog = nullptr;
    MainForm->RunHooks().observer = [&](std::uint64_t done, std::uint64_t total) {
        if (done == 0) ++started;
        if (done == 0 || done >= total || pressed) return;
        if (started == 1 && !firstDialog)
            QMetaObject::invokeMethod(qApp, [&] { firstDialog = uitest::CurrentRun()->Dialog(); },
                                      Qt::BlockingQueuedConnection);
        if (started != 2) return;
        pressed = true;
        QMetaObject::invokeMethod(
            qApp,
            [&] {
                secondDialog = VisibleDialog();
                if (!secondDialog) return;
                label = secondDialog->ui()->ActionLabel->text();
                bar = secondDialog->ui()->Bar->value();
                f.Click(secondDialog->ui()->CancelButton);
            },
            Qt::BlockingQueuedConnection);
    };
    f.Click(ui->SpeedButton1);
    MainForm->RunHooks().observer = {};

    QCOMPARE(label, QString("2 of 4: b.bin"));
    // In the second quarter: the first file filled the first.
    QVERIFY2(bar >= 250 && bar < 500, qPrintable(QString::number(bar)));
    QVERIFY(firstDialog && firstDialog == secondDialog);  // one dialog for the batch
    QCOMPARE(started.load(), 2);  // c.bin and d.bin never started
    const QStringList texts = f.Texts();
    QCOMPARE(texts.size(), 1);
    const QStringList lines = texts.first().split('\n');
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines[0], QString("4 files to encode: cancelled after file 2; 1 done, 1 kept, and 2 not started, left "
                               "as they were."));
    QVERIFY2(lines[1].startsWith("Kept \"b.bin\": Cancelled. The input file \"b.bin\" was kept as it was"),
             qPrintable(lines[1]));

    // a.bin locked and gone; the others byte for byte, with no output and
    // no scratch file left.
    QVERIFY(!QFile::exists("a.bin"));
    QCOMPARE(Everything(), QStringList({"a.bin.Crypto", "b.bin", "c.bin", "d.bin"}));
    for (int i = 1; i < names.size(); ++i) QCOMPARE(f.Read(names[i]), plain[i]);
    QVERIFY(!uitest::CurrentRun());
    QVERIFY(QApplication::overrideCursor() == nullptr);
    QCOMPARE(MainForm->Batch(), QStringList({f.Path("a.bin.Crypto"), f.Path("b.bin"), f.Path("c.bin"), f.Path("d.bin")}));
}

void RunTest::windowTakesNoInputDuringARun()
{
    auto* ui = f.ui();
    f.Write("big.bin", f.Sample(4 << 20, 3));
    f.Write("other.bin", "other");
    ui->FileListBox->refresh();
    QVERIFY(f.Select("big.bin"));
    f.Type(ui->OwnerName, "Before");

    Stall stall;
    bool tried = false;
    int runsSeen = 0;
    Every20ms(this, [&] {
        if (!MainForm->CommandRunning()) return false;
        // Before the dialog appears and after: clicks, keys and the
        // shortcuts reach nothing.
        f.Toggle(ui->BackupYN);
        QTest::keyClicks(ui->OwnerName, "xyz");
        QTest::keyClick(MainForm, Qt::Key_E, Qt::ControlModifier);
        QTest::keyClick(MainForm, Qt::Key_D, Qt::ControlModifier);
        f.DoubleClick(ui->Label1);
        if (!VisibleDialog()) return false;
        tried = true;
        runsSeen = stall.reports;
        f.Click(VisibleDialog()->ui()->CancelButton);
        stall.released = true;
        return true;
    });
    f.Click(ui->SpeedButton1);
    QVERIFY(tried);
    QVERIFY(!ui->BackupYN->isChecked());
    QCOMPARE(ui->OwnerName->text(), QString("Before"));
    QVERIFY(!FirmaForm->isVisible());
    QCOMPARE(f.Texts().size(), 1);  // the one run's "Cancelled", no second run
    QVERIFY(f.Texts().first().startsWith("Cancelled"));
    QVERIFY(runsSeen >= 2);

    // Input reaches the window again.
    f.Toggle(ui->BackupYN);
    QVERIFY(ui->BackupYN->isChecked());
}

void RunTest::closingTheWindowCancelsFirst()
{
    auto* ui = f.ui();
    const QByteArray plain = f.Sample(4 << 20, 5);
    f.Write("big.bin", plain);
    ui->FileListBox->refresh();
    QVERIFY(f.Select("big.bin"));

    QPointer<TMainForm> window = MainForm;
    Stall stall;
    bool closedDuringRun = true;
    Every20ms(this, [&] {
        if (!MainForm->CommandRunning()) return false;
        closedDuringRun = MainForm->close();  // refused for now
        stall.released = true;
        return true;
    });
    f.Click(ui->SpeedButton1);
    QVERIFY(!closedDuringRun);
    QCOMPARE(f.Texts().size(), 1);
    QVERIFY(f.Texts().first().startsWith("Cancelled"));
    // Then the window closes, and is freed.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(window.isNull());
    QCOMPARE(f.Read("big.bin"), plain);
    QCOMPARE(Everything(), QStringList{"big.bin"});
}

void RunTest::quitSignalCancelsThenQuits()
{
    auto* ui = f.ui();
    const QByteArray plain = f.Sample(4 << 20, 9);
    f.Write("big.bin", plain);
    ui->FileListBox->refresh();

    int quits = 0;
    bool runningAtQuit = true;
    int signalled = 0;
    bool cancelledAtQuit = false;
    QVERIFY(ui::InstallQuitSignals([&](int signal) {
        signalled = signal;
        MainForm->RequestQuit([&](bool runCancelled) {
            ++quits;
            runningAtQuit = MainForm->CommandRunning();
            cancelledAtQuit = runCancelled;
        });
    }));

    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        QVERIFY(f.Select("big.bin"));  // each run ends with no selection
        f.boxes.clear();
        quits = 0;
        Stall stall;
        bool raised = false;
        Every20ms(this, [&] {
            if (!VisibleDialog()) return false;
            if (!raised) {
                raised = true;
                ::raise(signal);
                return false;
            }
            // Released only once the UI thread has heard of the signal.
            if (!uitest::CurrentRun()->CancelRequested()) return false;
            stall.released = true;
            return true;
        });
        f.Click(ui->SpeedButton1);
        QVERIFY(raised);
        QCOMPARE(quits, 1);
        QCOMPARE(signalled, signal);
        QVERIFY(!runningAtQuit);
        QVERIFY(cancelledAtQuit);
        // Nobody may be there to close a box: the message went elsewhere.
        QVERIFY(f.boxes.empty());
        QCOMPARE(f.Read("big.bin"), plain);
        QCOMPARE(Everything(), QStringList{"big.bin"});
    }

    // With no run under way, the quit comes at once.
    quits = 0;
    ::raise(SIGTERM);
    QTRY_COMPARE(quits, 1);
    QVERIFY(!cancelledAtQuit);
    // That signal's cancel found no run under way and is dropped: the next
    // run goes through.
    QVERIFY(f.Select("big.bin"));
    f.boxes.clear();
    f.Click(ui->SpeedButton1);
    QVERIFY(f.Texts().isEmpty());
    QVERIFY(QFile::exists("big.bin.Crypto"));
    QVERIFY(!QFile::exists("big.bin"));
}

void RunTest::signalThatCancelsARunEndsTheProgramByIt_data()
{
    QTest::addColumn<QString>("on");     // the call after which the signal comes
    QTest::addColumn<QString>("match");  // in the file's path or new name
    QTest::addColumn<int>("signal");
    QTest::addColumn<bool>("cancels");
    // Flushed but not yet under its name: the run is cancelled.
    QTest::newRow("SIGTERM before the output takes its name") << "fsync" << ".veilbox-partial" << SIGTERM << true;
    QTest::newRow("SIGINT there") << "fsync" << ".veilbox-partial" << SIGINT << true;
    QTest::newRow("SIGHUP there") << "fsync" << ".veilbox-partial" << SIGHUP << true;
    // Under its name: the run finishes and the program ends normally.
    QTest::newRow("SIGTERM after the output took its name") << "rename" << "big.bin.Crypto" << SIGTERM << false;
}

void RunTest::signalThatCancelsARunEndsTheProgramByIt()
{
    QFETCH(QString, on);
    QFETCH(QString, match);
    QFETCH(int, signal);
    QFETCH(bool, cancels);
    const QByteArray plain = f.Sample(100000, 6);
    f.Write("big.bin", plain);

    // The program itself, offscreen, started on the file; the driver presses
    // Encode and the signal comes on the run's own thread at a fixed point.
    QProcess window;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("LD_PRELOAD", QStringLiteral(VEILBOX_INJECT_PATH ":" VEILBOX_WINDOW_DRIVER_PATH));
    env.insert("VBX_INJECT_ON", on);
    env.insert("VBX_INJECT_MATCH", match);
    env.insert("VBX_INJECT_SIGNAL", QString::number(signal));
    env.insert("VBX_DRIVE_FIRST", WindowFixture::kFirstPart);
    env.insert("VBX_DRIVE_SECOND", WindowFixture::kSecondPart);
    env.insert("VBX_DRIVE_PRESS", "SpeedButton1");
    window.setProcessEnvironment(env);
    window.setWorkingDirectory(f.root());
    window.start(VEILBOX_WINDOW_PATH, {"big.bin"});
    QVERIFY(window.waitForStarted());
    // Only a guard against a hang: the program ends on its own either way.
    QVERIFY(window.waitForFinished(60000));
    const QString err = QString::fromLocal8Bit(window.readAllStandardError());
    QVERIFY2(!err.contains("driver:"), qPrintable(err));

    if (cancels) {
        // Ended by the signal, as if unhandled, once the run cleaned up.
        QCOMPARE(window.exitStatus(), QProcess::CrashExit);
        QCOMPARE(window.exitCode(), signal);
        QCOMPARE(Everything(), QStringList{"big.bin"});
        QCOMPARE(f.Read("big.bin"), plain);
    } else {
        QCOMPARE(window.exitStatus(), QProcess::NormalExit);
        QCOMPARE(window.exitCode(), 0);
        QCOMPARE(Everything(), QStringList{"big.bin.Crypto"});
    }
}

void RunTest::closingTheWindowEndsTheProgramOverTheSignatureDialog()
{
    // The signature dialog refuses its close box; the quit that closing the
    // main window starts still closes it, and the program ends (a refused
    // quit would leave it running).
    ExpectTheDrivenProgramEnds(f.root(), {{"VBX_DRIVE_SIGNATURE_THEN_CLOSE", "1"}});
}

void RunTest::signalEndsTheProgramOverABox_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("press");  // the button that opens the box
    QTest::newRow("start-up message") << QStringList{"/nonexistent/x"} << QString();
    QTest::newRow("About box") << QStringList() << "SpeedButton3";
}

void RunTest::signalEndsTheProgramOverABox()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, press);
    // SIGTERM comes once a box is up, with no run under way: the program
    // ends normally, whichever box it was (a signal lost would leave it
    // running).
    ExpectTheDrivenProgramEnds(
        f.root(), {{"VBX_DRIVE_SIGNAL_AT_BOX", QString::number(SIGTERM)}, {"VBX_DRIVE_PRESS", press}}, arguments);
}

void RunTest::screenReaderHearsTheStatus()
{
    // A real assistive-technology client (AT-SPI through pyatspi) on the
    // program in a virtual display: the status box's value labels are read
    // as what they show, each labelled by its caption. The offscreen
    // platform does not register with AT-SPI, hence the display.
    f.Write("free.txt", "plain text");
    f.Write("locked", f.Sample(100, 3));
    f.Lock("locked", "locked.Crypto", "Ann", false);
    QProcess reader;
    reader.setWorkingDirectory(f.root());
    reader.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    reader.start("dbus-run-session", {"--", "/usr/bin/python3", VEILBOX_SCREEN_READER_PATH, VEILBOX_WINDOW_PATH,
                                      "free.txt", "locked.Crypto"});
    QVERIFY2(reader.waitForStarted(), "dbus-run-session is missing: scripts/install-deps.sh installs it");
    // Only a guard: the reader bounds each of its waits.
    const bool ended = reader.waitForFinished(90000);
    if (!ended) {
        reader.kill();
        reader.waitForFinished();
    }
    const QString out = QString::fromUtf8(reader.readAllStandardOutput());
    QVERIFY2(ended && reader.exitCode() == 0, qPrintable(out));
    QStringList heard;
    for (const QString& line : out.split('\n'))
        if (line.startsWith("heard: ")) heard << line.mid(7);
    // file|value|name|description|labelled by
    QCOMPARE(heard, QStringList({"free.txt|status|File Free||File Status:", "free.txt|owner|none||Owner:",
                                 "locked.Crypto|status|File Locked||File Status:", "locked.Crypto|owner|Ann||Owner:"}));
}

// --- A locked key's derivation --------------------------------------------

// A key of the Keys dialog whose file asks for rounds without end: Cancel,
// pressed once its passphrase was given, ends the derivation and the run,
// with nothing written.
void RunTest::cancelEndsALockedKeysDerivation()
{
    auto* ui = f.ui();
    const QByteArray key = QByteArray::fromStdString(testsupport::WithBcryptRounds(
        f.Read(QStringLiteral(VEILBOX_AGE_SSH_DIR "/ed25519_ctr")).toStdString(), 1000000));
    QVERIFY(!key.isEmpty());
    f.WriteKey("slow_key", key);
    age::RecipientPtr recipient;
    QVERIFY(age::ParseRecipient(f.Read(QStringLiteral(VEILBOX_AGE_SSH_DIR "/ed25519_ctr.pub")).trimmed().toStdString(),
                                recipient)
                .ok());
    age::StringSink sink;
    age::Encryptor writer(sink);
    age::EncryptOptions options;
    options.recipients = {recipient};
    QVERIFY(writer.Begin(options).ok() && writer.Finish().ok());
    const QByteArray locked = QByteArray::fromStdString(sink.bytes);
    f.Write("b.age", locked);
    ui->FileListBox->refresh();
    QVERIFY(f.InKeysDialog([&](TKeysForm* form) { f.AddKeyFile(form->ui()->AddIdentityFile, f.Path("slow_key")); }));
    const QStringList before = Everything();

    MainForm->RunHooks().progressDelayMs = 0;
    bool answered = false, cancelled = false;
    Every20ms(this, [&] {
        if (auto* form = qobject_cast<TKeyPassphraseForm*>(QApplication::activeModalWidget())) {
            WindowFixture::TypeAny(form->Passphrase(), "fixture passphrase");
            QTest::mouseClick(form->Buttons()->button(QDialogButtonBox::Ok), Qt::LeftButton);
            answered = true;
            return false;
        }
        if (!answered || !VisibleDialog()) return false;
        f.Click(VisibleDialog()->ui()->CancelButton);
        cancelled = true;
        return true;
    });
    // Only a guard against a hang: a derivation that never looks at the
    // cancel runs for hours.
    QTimer guard;
    guard.setSingleShot(true);
    connect(&guard, &QTimer::timeout, [] { qFatal("Cancel did not end the derivation"); });
    guard.start(60000);
    QVERIFY(f.Select("b.age"));
    f.Click(ui->SpeedButton2);
    guard.stop();
    QVERIFY(cancelled);
    QCOMPARE(f.Texts().size(), 1);
    QVERIFY2(f.Texts().first().startsWith("Cancelled"), qPrintable(f.Texts().first()));
    QCOMPARE(f.Read("b.age"), locked);
    QCOMPARE(Everything(), before);
}

UI_TEST_MAIN(RunTest)
#include "RunTest.moc"
