#include "CommandRun.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMessageBox>
#include <QThread>

#include <cstdio>
#include <thread>
#include <utility>

#include "MxCripto.h"
#include "ui_ProgressFrm.h"

// --- TProgressForm -------------------------------------------------------

TProgressForm::TProgressForm(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      ui_(std::make_unique<Ui::TProgressForm>())
{
    ui_->setupUi(this);
    // The main window keeps painting behind it but takes no input.
    setWindowModality(Qt::WindowModal);
    connect(ui_->CancelButton, &QPushButton::clicked, this, &TProgressForm::reject);
}

TProgressForm::~TProgressForm() = default;

void TProgressForm::setAction(const QString& text)
{
    // A long file name is cut in the middle rather than widening the dialog
    // past the screen; the whole text stays in the tooltip and for screen
    // readers.
    constexpr int kWidest = 420;
    ui_->ActionLabel->setText(ui_->ActionLabel->fontMetrics().elidedText(text, Qt::ElideMiddle, kWidest));
    ui_->ActionLabel->setToolTip(text);
    ui_->ActionLabel->setAccessibleName(text);
}

void TProgressForm::setProgress(std::uint64_t done, std::uint64_t total)
{
    const int maximum = ui_->Bar->maximum();
    int value = 0;
    if (total > 0) value = done >= total ? maximum : static_cast<int>(static_cast<double>(done) / total * maximum);
    ui_->Bar->setValue(value);
}

void TProgressForm::showCancelling()
{
    ui_->CancelButton->setEnabled(false);
    ui_->ActionLabel->setText(QStringLiteral("Cancelling..."));
}

void TProgressForm::reject()
{
    // Never closes by itself: the run hides it once it has cleaned up.
    if (ui_->CancelButton->isEnabled()) emit cancelRequested();
}

void TProgressForm::closeEvent(QCloseEvent* event)
{
    event->ignore();
    reject();
}

// --- TCommandRun ---------------------------------------------------------

namespace ui {
namespace {

TCommandRun* gCurrent = nullptr;

ProgressObserver& Observer()
{
    static ProgressObserver observer;
    return observer;
}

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

}  // namespace

ProgressObserver SetProgressObserver(ProgressObserver observer)
{
    return std::exchange(Observer(), std::move(observer));
}

TCommandRun* TCommandRun::Current()
{
    return gCurrent;
}

TCommandRun::TCommandRun(TMxCrypto* engine, char action, const QString& label, QWidget* window)
    : engine_(engine), action_(action)
{
    // Every window open now stays out of reach until the run ends; boxes
    // opened during the run (the engine's messages) are not.
    for (QWidget* w : QApplication::topLevelWidgets()) blocked_.insert(w);
    dialog_ = new TProgressForm(window);
    dialog_->setAction(label);
    connect(dialog_, &TProgressForm::cancelRequested, this, &TCommandRun::Cancel);

    showTimer_.setSingleShot(true);
    showTimer_.setInterval(kProgressDelayMs);
    connect(&showTimer_, &QTimer::timeout, this, &TCommandRun::ShowDialog);
    pollTimer_.setInterval(50);
    connect(&pollTimer_, &QTimer::timeout, this, [this] {
        if (dialog_) dialog_->setProgress(done_.load(), total_.load());
    });
}

TCommandRun::~TCommandRun()
{
    delete dialog_;
}

void TCommandRun::Exec()
{
    gCurrent = this;
    QApplication::setOverrideCursor(Qt::BusyCursor);
    qApp->installEventFilter(this);
    previous_ = platform::SetInformationHandler([this](const std::string& text) { Inform(text); });
    const ProgressObserver observer = Observer();
    engine_->SetProgressHandler([this, observer](std::uint64_t done, std::uint64_t total) {
        done_.store(done);
        total_.store(total);
        if (observer) observer(done, total);
        return !cancel_.load();
    });

    std::thread worker([this] {
        try {
            engine_->Execute(action_);
        } catch (...) {
            error_ = std::current_exception();
        }
        finished_.store(true);
        QMetaObject::invokeMethod(this, [this] { loop_.quit(); }, Qt::QueuedConnection);
    });
    showTimer_.start();
    pollTimer_.start();
    while (!finished_.load()) loop_.exec();
    worker.join();

    showTimer_.stop();
    pollTimer_.stop();
    engine_->SetProgressHandler({});
    platform::SetInformationHandler(std::move(previous_));
    qApp->removeEventFilter(this);
    QApplication::restoreOverrideCursor();
    if (dialog_) dialog_->hide();
    gCurrent = nullptr;
    if (error_) std::rethrow_exception(error_);
}

void TCommandRun::Cancel()
{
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
    auto show = [this, &text] {
        // A message ends the run's work: no dialog pops up over the box.
        messageSeen_ = true;
        showTimer_.stop();
        if (previous_ && !quiet_)
            previous_(text);
        else
            std::fprintf(stderr, "Information: %s\n", text.c_str());
    };
    if (QThread::currentThread() == thread())
        show();
    else
        QMetaObject::invokeMethod(this, show, Qt::BlockingQueuedConnection);
}

void TCommandRun::ShowDialog()
{
    if (finished_.load() || messageSeen_ || !dialog_) return;
    dialog_->setProgress(done_.load(), total_.load());
    dialog_->show();
    dialog_->raise();
    dialog_->activateWindow();
}

bool TCommandRun::eventFilter(QObject* watched, QEvent* event)
{
    if (!IsUserInput(event->type()) || !watched->isWidgetType()) return false;
    QWidget* window = static_cast<QWidget*>(watched)->window();
    return blocked_.count(window) > 0;
}

}  // namespace ui
