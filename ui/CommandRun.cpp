#include "CommandRun.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPromise>
#include <QPushButton>
#include <QtConcurrent/QtConcurrentRun>

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <utility>

#include "platform/Information.h"
#include "platform/UniqueFd.h"
#include "engine/MxCripto.h"
#include "Boxes.h"
#include "KeyRing.h"
#include "Texts.h"

// --- TProgressForm -------------------------------------------------------

namespace {

constexpr int kBarMaximum = 1000;

}  // namespace

TProgressForm::TProgressForm(QWidget* parent)
    : QProgressDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
{
    setWindowTitle(QStringLiteral("Veilbox"));
    setMinimumSize(320, 96);
    ui_.ActionLabel = new QLabel(QStringLiteral("Encoding"), this);
    ui_.ActionLabel->setTextFormat(Qt::PlainText);
    ui_.Bar = new QProgressBar(this);
    ui_.Bar->setAccessibleName(QStringLiteral("Progress"));
    ui_.CancelButton = new QPushButton(QStringLiteral("Cancel"), this);
    ui_.CancelButton->setAutoDefault(false);
    ui_.CancelButton->setDefault(true);
    setLabel(ui_.ActionLabel);
    setBar(ui_.Bar);
    setCancelButton(ui_.CancelButton);
    setRange(0, kBarMaximum);
    // The run hides it once it has cleaned up; a cancel only asks.
    setAutoClose(false);
    setAutoReset(false);
    disconnect(this, &QProgressDialog::canceled, this, &QProgressDialog::cancel);
    connect(this, &QProgressDialog::canceled, this, &TProgressForm::reject);
    // The main window keeps painting behind it but takes no input.
    setWindowModality(Qt::WindowModal);
    // Not shown until a run starts it.
    setMinimumDuration(ui::kProgressDelayMs);
    QProgressDialog::reset();
    hide();
}

TProgressForm::~TProgressForm() = default;

void TProgressForm::setAction(const QString& text)
{
    // A long file name is cut in the middle rather than widening the dialog
    // past the screen; the whole text stays in the tooltip and for screen
    // readers.
    constexpr int kWidest = 420;
    ui_.ActionLabel->setText(ui_.ActionLabel->fontMetrics().elidedText(text, Qt::ElideMiddle, kWidest));
    ui_.ActionLabel->setToolTip(text);
    ui_.ActionLabel->setAccessibleName(text);
}

void TProgressForm::setProgress(std::uint64_t done, std::uint64_t total)
{
    int value = 0;
    if (total > 0) value = done >= total ? kBarMaximum : static_cast<int>(static_cast<double>(done) / total * kBarMaximum);
    // In a batch, the file's share of the whole bar.
    value = static_cast<int>((static_cast<double>(shareIndex_) * kBarMaximum + value) / static_cast<double>(shareCount_));
    if (value != this->value()) setValue(value);
}

void TProgressForm::setShare(std::size_t index, std::size_t count)
{
    shareIndex_ = index;
    shareCount_ = count == 0 ? 1 : count;
}

void TProgressForm::showCancelling()
{
    ui_.CancelButton->setEnabled(false);
    ui_.ActionLabel->setText(QStringLiteral("Cancelling..."));
}

void TProgressForm::showNow()
{
    // Also stops the delay's timer: the dialog is not shown a second time.
    forceShow();
}

void TProgressForm::finish()
{
    // reset() stops the timer that the first setValue() started; a hidden
    // dialog would show itself when it fires.
    QProgressDialog::reset();
    hide();
}

void TProgressForm::reject()
{
    // Never closes by itself: the run hides it once it has cleaned up.
    if (ui_.CancelButton->isEnabled()) emit cancelRequested();
}

void TProgressForm::closeEvent(QCloseEvent* event)
{
    event->ignore();
    reject();
}

// --- TCommandRun ---------------------------------------------------------

namespace ui {
namespace {

bool IsUserInput(QEvent::Type type)
{
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::Shortcut:
    case QEvent::ShortcutOverride:
    case QEvent::ContextMenu:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
        return true;
    default:
        return false;
    }
}

// The run's text as the window shows it: an input kept because the file is
// for other people's keys alone is told with the window's advice, not the
// command line's.
std::string WindowText(const veilbox::RunResult& result)
{
    veilbox::RunResult rest = result;
    auto& notices = rest.notices;
    const auto kept = std::remove_if(notices.begin(), notices.end(), [](const veilbox::Notice& n) {
        return n.kind == veilbox::Notice::Kind::KeptForOthers;
    });
    if (kept == notices.end()) return veilbox::Describe(result);
    notices.erase(kept, notices.end());
    std::string text = veilbox::Describe(rest);
    const QByteArray advice = KeptForOthersText(QString::fromLocal8Bit(result.input)).toLocal8Bit();
    return text + (text.empty() ? "" : "\n") + advice.toStdString();
}

}  // namespace

TCommandRun::TCommandRun(TMxCrypto* engine, char action, const QString& label, QWidget* window, RunHooks hooks)
    : engine_(engine), action_(action), hooks_(std::move(hooks))
{
    // Every window open now stays out of reach until the run ends; the box
    // that shows the outcome is not.
    for (QWidget* w : QApplication::topLevelWidgets()) blocked_.insert(w);
    dialog_ = new TProgressForm(window);
    dialog_->setAction(label);
    connect(dialog_, &TProgressForm::cancelRequested, this, &TCommandRun::Cancel);
}

TCommandRun::~TCommandRun()
{
    // Whatever ended the work early (an allocation that failed) leaves no
    // question to a dead dialog.
    ReleaseQuestions();
    delete dialog_;
}

void TCommandRun::SetAgreed(std::optional<platform::TFile::Identity> output,
                            std::optional<platform::TFile::Identity> backup)
{
    agreedOutput_ = output;
    agreedBackup_ = backup;
}

void TCommandRun::SetStrong(bool encode, age::SecretBytes passphrase)
{
    strong_ = true;
    strongEncode_ = encode;
    passphrase_ = std::move(passphrase);
}

void TCommandRun::SetKeys(std::vector<age::RecipientPtr> recipients, std::vector<age::IdentityPtr> identities)
{
    recipients_ = std::move(recipients);
    identities_ = std::move(identities);
}

void TCommandRun::Begin()
{
    QApplication::setOverrideCursor(Qt::BusyCursor);
    qApp->installEventFilter(this);
    // A question the run asks opens over its dialog, which comes up first:
    // coming up later, window-modal, it would cover the question and take
    // its keyboard.
    previousOwner_ = SetQuestionOwner([this]() -> QWidget* {
        dialog_->showNow();
        return dialog_;
    });
}

void TCommandRun::ReleaseQuestions()
{
    if (previousOwner_) SetQuestionOwner(*std::exchange(previousOwner_, std::nullopt));
}

veilbox::Choice TCommandRun::Choose()
{
    // The settings are read here, on the UI thread; the run gets them as
    // plain values.
    veilbox::Choice choice = engine_->Chosen(action_);
    choice.cancel = &cancel_;
    choice.agreedOutput = agreedOutput_;
    choice.agreedBackup = agreedBackup_;
    if (strong_) {
        if (strongEncode_) choice.format = veilbox::Format::Strong;
        // Each file's run gets a copy; the work's own is wiped at its end.
        choice.strong.passphrase = passphrase_;
        if (hooks_.strongWorkFactor > 0) choice.strong.workFactor = hooks_.strongWorkFactor;
        choice.strong.recipients = recipients_;
        choice.strong.identities = identities_;
    }
    return choice;
}

veilbox::RunResult TCommandRun::RunOff(veilbox::RunRequest request)
{
    const ProgressObserver observer = hooks_.observer;
    QFutureWatcher<veilbox::RunResult> watcher;
    connect(&watcher, &QFutureWatcher<veilbox::RunResult>::progressValueChanged, dialog_,
            [this](int value) { dialog_->setProgress(static_cast<std::uint64_t>(value), kBarMaximum); });
    QEventLoop loop;
    connect(&watcher, &QFutureWatcher<veilbox::RunResult>::finished, &loop, &QEventLoop::quit);
    watcher.setFuture(QtConcurrent::run([request = std::move(request),
                                         observer](QPromise<veilbox::RunResult>& promise) mutable {
        promise.setProgressRange(0, kBarMaximum);
        request.progress = [&promise, observer](std::uint64_t done, std::uint64_t total) {
            const int value = total == 0 || done >= total
                                  ? kBarMaximum
                                  : static_cast<int>(static_cast<double>(done) / total * kBarMaximum);
            promise.setProgressValue(value);
            if (observer) observer(done, total);
            return true;  // the run's token carries Cancel
        };
        // The engine turns whatever stops a run into its outcome.
        promise.addResult(veilbox::Run(request));
    }));
    // The window's command runs to its end inside its handler, as before;
    // the loop only keeps the windows painting meanwhile.
    if (!watcher.isFinished()) loop.exec();
    // No progress report still queued may wake the dialog after this.
    watcher.disconnect(dialog_);
    return watcher.result();
}

void TCommandRun::End()
{
    // Before any message: the dialog never opens over the box that tells
    // the outcome.
    dialog_->finish();
    ReleaseQuestions();
    qApp->removeEventFilter(this);
    QApplication::restoreOverrideCursor();
}

veilbox::RunResult TCommandRun::Absorbed(veilbox::RunResult result)
{
    // A run that stopped because the cancel took its key's passphrase away
    // was cancelled: it wrote nothing and kept its input.
    if (KeyPassphraseStopped() && result.outcome == veilbox::Outcome::NoIdentity)
        result.outcome = veilbox::Outcome::Cancelled;
    AllowKeyPassphrases();
    return result;
}

veilbox::RunResult TCommandRun::RunFile(const TWorkFile& file, std::size_t index, std::size_t count, bool batch)
{
    const std::string name = QFile::encodeName(file.name).toStdString();
    if (batch) {
        dialog_->setAction(QStringLiteral("%1 of %2: %3").arg(index + 1).arg(count).arg(file.name));
        dialog_->setShare(index, count);
    }
    engine_->SetFile_In(name);
    if (engine_->Backup()) engine_->SetBackupFileName(file.backupName);
    veilbox::RunResult result;
    result.action = action_ == 'd' ? veilbox::Action::Decode : veilbox::Action::Encode;
    result.input = name;
    result.file = name;
    // Each file runs in the directory that holds it, opened here: not in
    // whatever the process's working directory is by then.
    const std::string directoryName = QFile::encodeName(file.directory).toStdString();
    const platform::UniqueFd directory = veilbox::OpenRunDirectory(directoryName);
    if (!directory.Valid()) {
        result.error = errno;
        result.outcome = veilbox::Outcome::DirectoryUnusable;
        result.file = directoryName;
        result.cause.text = std::strerror(result.error);
        return result;
    }
    veilbox::Choice choice = Choose();
    choice.directory = directory.Get();
    if (batch) {
        // The name proposed beside the input, never one that exists: the
        // user was asked about no file of the batch.
        choice.output.reset();
        choice.replaceOutput = false;
        choice.replaceBackup = false;
        choice.agreedOutput.reset();
        choice.agreedBackup.reset();
    }
    veilbox::RunRequest request = veilbox::Plan(choice, file.planned.get());
    choice.strong.passphrase = age::SecretBytes();
    if (batch && request.output.empty()) {
        result.outcome = veilbox::Outcome::NoOutputName;
        return result;
    }
    return Absorbed(RunOff(std::move(request)));
}

veilbox::BatchReport TCommandRun::Exec(const std::vector<TWorkFile>& files, bool batch)
{
    veilbox::BatchReport report;
    report.action = action_ == 'd' ? veilbox::Action::Decode : veilbox::Action::Encode;
    report.count = files.size();
    Begin();
    dialog_->setMinimumDuration(hooks_.progressDelayMs);
    dialog_->setValue(0);  // starts the dialog's delay, once for the work
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (cancel_.load()) {
            report.cancelled = true;
            break;
        }
        report.results.push_back(RunFile(files[i], i, files.size(), batch));
    }
    End();
    passphrase_ = age::SecretBytes();
    if (batch) {
        Inform(veilbox::DescribeBatch(report, WindowText));
    } else if (!report.results.empty()) {
        const std::string text = WindowText(report.results.front());
        if (!text.empty()) Inform(text);
    }
    return report;
}

void TCommandRun::Cancel()
{
    // A key's passphrase asked for the run is no longer wanted.
    StopKeyPassphrases();
    if (cancel_.exchange(true)) return;
    if (dialog_) dialog_->showCancelling();
}

void TCommandRun::SetQuiet()
{
    quiet_ = true;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(w);
        if (box && box->isVisible()) box->done(QMessageBox::Ok);
    }
}

void TCommandRun::Inform(const std::string& text)
{
    if (quiet_)
        std::fprintf(stderr, "Information: %s\n", text.c_str());
    else
        platform::ShowInformation(text);
}

bool TCommandRun::eventFilter(QObject* watched, QEvent* event)
{
    if (!IsUserInput(event->type()) || !watched->isWidgetType()) return false;
    QWidget* window = static_cast<QWidget*>(watched)->window();
    return blocked_.count(window) > 0;
}

}  // namespace ui
