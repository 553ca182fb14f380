#pragma once
// The main window: browsing, the status of the selected file, the boxes the
// commands copy into the engine, and the Encode and Decode commands.
#include <QWidget>

#include <memory>

#include "MxCripto.h"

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
    void Label1DblClick();
    void SpeedButton3Click();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    // Copies the boxes into the engine in the fixed order, runs the command
    // and reads the file list again.
    void RunCommand(char action);
    // Sets the Enhanced box; a real change runs cbEnhancedClick like a click.
    void SetEnhancedBox(bool checked);

    std::unique_ptr<Ui::TMainForm> ui_;
    std::unique_ptr<TMxCrypto> engine_;
    bool shown_ = false;
};

// The program's main window, created first at start-up.
extern TMainForm* MainForm;
