#pragma once
// One Encode or Decode run off the UI thread. The engine works on a worker
// thread while the UI thread keeps painting; a window-modal progress dialog
// with Cancel appears when the run lasts longer than half a second; the
// engine's messages are shown on the UI thread, in order, and the run waits
// for each to be closed; the windows take no other input until the run has
// ended, so one command runs at a time.
#include <QDialog>
#include <QEventLoop>
#include <QPointer>
#include <QTimer>

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "Information.h"

class QCloseEvent;
class TMxCrypto;

namespace Ui {
class TProgressForm;
}

// The progress dialog: the action and the file, a bar, Cancel. Escape and
// the close box cancel too; the dialog stays until the run has cleaned up.
class TProgressForm : public QDialog {
    Q_OBJECT
public:
    explicit TProgressForm(QWidget* parent = nullptr);
    ~TProgressForm() override;

    Ui::TProgressForm* ui() const { return ui_.get(); }
    void setAction(const QString& text);
    void setProgress(std::uint64_t done, std::uint64_t total);
    // Shows that the run is stopping; Cancel cannot be pressed again.
    void showCancelling();

signals:
    void cancelRequested();

public slots:
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    std::unique_ptr<Ui::TProgressForm> ui_;
};

namespace ui {

// Time a run may take before its progress dialog appears.
inline constexpr int kProgressDelayMs = 500;

class TCommandRun : public QObject {
    Q_OBJECT
public:
    // label: what the dialog says, e.g. "Encoding report.doc". window: the
    // dialog's parent, kept from input during the run like every window
    // open when the run starts.
    TCommandRun(TMxCrypto* engine, char action, const QString& label, QWidget* window);
    ~TCommandRun() override;

    // Runs Execute(action) to its end; rethrows here whatever escaped it.
    void Exec();
    // Stops the run at its next progress report (UI thread only). The
    // engine then keeps the input and any existing output as they were.
    void Cancel();
    bool CancelRequested() const { return cancel_.load(); }
    // From now on the engine's messages go to the standard error instead of
    // a box, and an open message box is closed: nobody may be there to
    // close it (the program was told to quit).
    void SetQuiet();
    TProgressForm* Dialog() const { return dialog_; }

    // The run under way, if any.
    static TCommandRun* Current();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Inform(const std::string& text);
    void ShowDialog();

    TMxCrypto* engine_;
    char action_;
    QPointer<TProgressForm> dialog_;
    std::set<QWidget*> blocked_;
    QEventLoop loop_;
    QTimer showTimer_;
    QTimer pollTimer_;
    std::atomic<bool> cancel_{false};
    std::atomic<bool> finished_{false};
    std::atomic<std::uint64_t> done_{0};
    std::atomic<std::uint64_t> total_{0};
    bool messageSeen_ = false;
    bool quiet_ = false;
    platform::InformationHandler previous_;
    std::exception_ptr error_;
};

// For tests and the screenshot tool: called on the worker thread at each of
// the engine's progress reports, before the run looks at Cancel. Returns the
// observer it replaces; an empty one removes it.
using ProgressObserver = std::function<void(std::uint64_t done, std::uint64_t total)>;
ProgressObserver SetProgressObserver(ProgressObserver observer);

}  // namespace ui
