#pragma once
// One Encode or Decode off the UI thread: a run for each file of the work
// in turn (one file, or a batch), under the same dialog. The engine's run works on a
// pool thread while the UI thread keeps painting; a window-modal progress
// dialog with Cancel appears when the run lasts longer than half a second,
// or at once under a question the run asks;
// the run's outcome is shown on the UI thread once the run has ended; the
// windows take no other input until then, so one command runs at a time.
#include <QProgressDialog>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/Plan.h"
#include "engine/Run.h"

class QCloseEvent;
class QLabel;
class QProgressBar;
class QPushButton;
class TMxCrypto;

namespace Ui {
// The dialog's parts, by the names tests and the screenshot tool use.
struct TProgressForm {
    QLabel* ActionLabel = nullptr;
    QProgressBar* Bar = nullptr;
    QPushButton* CancelButton = nullptr;
};
}  // namespace Ui

// The progress dialog: the action and the file, a bar (0 to 1000), Cancel.
// Escape and the close box cancel too; the dialog stays until the run has
// cleaned up.
class TProgressForm : public QProgressDialog {
    Q_OBJECT
public:
    explicit TProgressForm(QWidget* parent = nullptr);
    ~TProgressForm() override;

    Ui::TProgressForm* ui() { return &ui_; }
    void setAction(const QString& text);
    void setProgress(std::uint64_t done, std::uint64_t total);
    // A batch: the bar runs over all its files, this one being file index
    // (from 0) of count; the run's own progress fills its share.
    void setShare(std::size_t index, std::size_t count);
    // Shows that the run is stopping; Cancel cannot be pressed again.
    void showCancelling();
    // Shows the dialog now instead of after its delay; later it stays.
    void showNow();
    // The run has ended: hides the dialog and drops its delayed show, so
    // that it never opens over the box that tells the run's outcome.
    void finish();

signals:
    void cancelRequested();

public slots:
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    Ui::TProgressForm ui_;
    std::size_t shareIndex_ = 0;
    std::size_t shareCount_ = 1;
};

namespace ui {

// Time a run may take before its progress dialog appears.
inline constexpr int kProgressDelayMs = 500;

// Called on the worker thread at each of the engine's progress reports,
// before the run looks at Cancel.
using ProgressObserver = std::function<void(std::uint64_t done, std::uint64_t total)>;

// What only tests and the screenshot tool change about the window's runs;
// the program leaves it as it is.
struct RunHooks {
    int progressDelayMs = kProgressDelayMs;
    // The scrypt work factor of strong encodes instead of the format's
    // default, which costs a second and 256 MiB each (0: the default).
    // Decodes accept any the format allows.
    int strongWorkFactor = 0;
    ProgressObserver observer;  // may be empty
};

// A file (or the folder) a command acts on: the directory that holds it
// (its full path) and its name there, and the backup name its run gets when
// the engine's Backup is on (in the engine's BackupDir). planned: a plan
// of the file made before its questions were asked, whose open input the
// run takes over instead of opening the file again (none: the run plans).
struct TWorkFile {
    QString directory;
    QString name;
    std::string backupName;
    std::shared_ptr<const veilbox::RunRequest> planned;
};

class TCommandRun : public QObject {
    Q_OBJECT
public:
    // label: what the dialog says, e.g. "Encoding report.doc". window: the
    // dialog's parent, kept from input during the run like every window
    // open when the run starts.
    TCommandRun(TMxCrypto* engine, char action, const QString& label, QWidget* window, RunHooks hooks = {});
    ~TCommandRun() override;

    // Runs action on each file in turn, in the directory that holds it, to
    // its end, and takes back into the engine what each run learnt. One
    // file that is not a batch runs with the engine's output and the files
    // agreed to, and its outcome is shown as the run tells it. A batch runs
    // under the one dialog as "3 of 12: name": each output takes the name
    // proposed beside its input, and none that exists is replaced, nor any
    // backup; its summary is shown. Cancel stops after the file under way,
    // which the engine leaves whole or undoes. Returns the report.
    veilbox::BatchReport Exec(const std::vector<TWorkFile>& files, bool batch);
    // Makes the run a strong one: an encode writes an age file under the
    // passphrase (UTF-8); a decode of an age file opens it with it.
    void SetStrong(bool encode, age::SecretBytes passphrase);
    // The keys of a strong run: an encode locks for the recipients, and for
    // the identities' own keys, instead of the passphrase; a decode tries
    // the identities before it. A locked key asks for its passphrase on the
    // UI thread while the run waits.
    void SetKeys(std::vector<age::RecipientPtr> recipients, std::vector<age::IdentityPtr> identities);
    // The files the user agreed to replace, by identity: the run replaces
    // no other file found under their names (one file, not a batch).
    void SetAgreed(std::optional<platform::TFile::Identity> output, std::optional<platform::TFile::Identity> backup);
    // Stops the run at its next progress report (UI thread only). The
    // engine then keeps the input and any existing output as they were.
    void Cancel();
    bool CancelRequested() const { return cancel_.load(); }
    // From now on the outcome goes to the standard error instead of a box,
    // and an open message box is closed: nobody may be there to close it
    // (the program was told to quit).
    void SetQuiet();
    TProgressForm* Dialog() const { return dialog_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Begin();
    // The run of one file of the work, file index (from 0) of count.
    veilbox::RunResult RunFile(const TWorkFile& file, std::size_t index, std::size_t count, bool batch);
    // Runs request on the pool thread, the UI thread painting meanwhile.
    veilbox::RunResult RunOff(veilbox::RunRequest request);
    void End();
    // Gives the questions back to the owner the run found (once).
    void ReleaseQuestions();
    // The choice of this run for the engine's current settings.
    veilbox::Choice Choose();
    // What the run learnt, after it (UI thread).
    veilbox::RunResult Absorbed(veilbox::RunResult result);
    void Inform(const std::string& text);

    TMxCrypto* engine_;
    char action_;
    RunHooks hooks_;
    TProgressForm* dialog_;
    std::set<QWidget*> blocked_;
    // The questions' owner the run replaced, while it is theirs.
    std::optional<std::function<QWidget*()>> previousOwner_;
    std::atomic<bool> cancel_{false};
    bool quiet_ = false;
    bool strong_ = false;
    bool strongEncode_ = false;
    age::SecretBytes passphrase_;
    std::vector<age::RecipientPtr> recipients_;
    std::vector<age::IdentityPtr> identities_;
    std::optional<platform::TFile::Identity> agreedOutput_;
    std::optional<platform::TFile::Identity> agreedBackup_;
};

}  // namespace ui
