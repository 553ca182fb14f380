#pragma once
// The main window: browsing, the status of the selected file, the boxes the
// commands copy into the engine, and the Encode and Decode commands.
#include <QWidget>

#include <functional>
#include <memory>

#include "CommandRun.h"
#include "KeyRing.h"
#include "engine/MxCripto.h"

namespace Ui {
class TMainForm;
}

class TMainForm : public QWidget {
    Q_OBJECT
public:
    explicit TMainForm(QWidget* parent = nullptr);
    ~TMainForm() override;

    // The window's one engine instance.
    TMxCrypto* MxCrypto;
    // The controls, by name.
    Ui::TMainForm* ui() const { return ui_.get(); }

    // The selected file's full path; empty when none is selected.
    QString SelectedPath() const;
    // The shown directory.
    QString ShownDirectory() const;

    // Shows a file's directory and selects the file exactly as a click in
    // the list would (a dropped file, a file named on the command line); a
    // directory is shown with nothing selected. False when path is neither
    // a directory nor a file the list shows.
    bool OpenPath(const QString& path);
    // Makes what a drop or the command line names the work: one file is
    // selected as OpenPath does; several regular files become the batch;
    // one folder becomes the work. Returns a line for each item not taken,
    // with why (empty when all were taken).
    QString OpenPaths(const QStringList& paths);
    // Makes the files (full paths, at least two) the batch: Encode and
    // Decode act on each in turn.
    bool OpenBatch(const QStringList& files);
    // Makes the folder the work: Encode locks it into NAME.tar.age beside it.
    bool OpenFolder(const QString& path);
    // The batch, full paths; empty when the work is not a batch.
    const QStringList& Batch() const { return batch_; }
    // The folder that is the work; empty when none is.
    const QString& WorkFolder() const { return folder_; }
    // Whether an Encode or Decode is under way.
    bool CommandRunning() const;
    // The run under way, if any.
    ui::TCommandRun* CurrentRun() const { return currentRun_; }
    // The recipients and identity files of the Keys dialog, for this
    // session only.
    ui::TKeyRing& Keys() { return keys_; }
    // For tests and the screenshot tool: what they change about the runs
    // to come.
    ui::RunHooks& RunHooks() { return runHooks_; }
    // Ends the program the way a signal asks: a run under way is cancelled
    // and cleans up first, then quit runs (at once when no run is going),
    // told whether that run ended cancelled.
    void RequestQuit(std::function<void(bool runCancelled)> quit);

    // Event handlers.
    void FormShow();
    void FormClose();
    void DirectoryListBoxChange();
    void FileListBoxClick();
    void BackupYNClick();
    void SpeedButton1Click();
    void SpeedButton2Click();
    void Label3DblClick();
    void CheckSecurityClick();
    void cbEnhancedClick();
    void cbStrongClick();
    void Label1DblClick();
    void SpeedButton3Click();
    void KeysButtonClick();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Runs the command on the work (the selected file, the folder, or each
    // file of the batch in turn): makes the checks, asks before an existing
    // output is replaced (one file only), copies the boxes into the engine
    // in the fixed order, runs off the UI thread and reads the lists again.
    void RunCommand(char action);
    // The checks made before anything starts: a passphrase or keys for a
    // strong encode, both passwords and Latin-1 texts for layers. False,
    // the reason shown, when the command must not start.
    bool PartsReady(bool strongEncode, bool anyLayered, bool keyed);
    // A strong encode's passphrase asked once more: false when it was
    // cancelled or typed differently (then said).
    bool PassphraseConfirmed(const QString& passphrase);
    // The batch or the folder is no longer the work.
    void EndWork();
    // The status box for the batch.
    void ShowBatchStatus();
    // The directory list's context menu: "Lock folder…" on a folder.
    void DirectoryMenu(const QPoint& at);
    // After a run: a close or quit that came during it now happens.
    void FinishPendingExit(bool runCancelled);
    // Sets the Enhanced box; a real change runs cbEnhancedClick like a click.
    void SetEnhancedBox(bool checked);
    // The same for the Strong box and cbStrongClick.
    void SetStrongBox(bool checked);
    // The output name proposed for the selected file in the current mode.
    QString ProposedOutputName() const;

    std::unique_ptr<Ui::TMainForm> ui_;
    std::unique_ptr<TMxCrypto> engine_;
    bool shown_ = false;
    // The selected file is an age file: its proposal is its name without
    // ".age", as it is there to be decoded.
    bool selectedStrong_ = false;
    // The selected file is an age file named NAME.tar.age: a locked folder,
    // whose decode restores the folder NAME.
    bool selectedFolder_ = false;
    QStringList batch_;
    QString folder_;
    bool closeAfterRun_ = false;
    ui::TCommandRun* currentRun_ = nullptr;
    ui::RunHooks runHooks_;
    ui::TKeyRing keys_;
    std::function<void(bool)> quitAfterRun_;
};

// The program's main window, created first at start-up.
extern TMainForm* MainForm;
