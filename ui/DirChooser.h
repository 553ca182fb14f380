#pragma once
// The modal directory chooser: browse volumes and directories, or type the
// name of a directory that does not exist yet. On OK with a missing
// directory it asks whether to create it; once accepted, the directory is
// created with every missing parent. The process's current directory is
// restored when the chooser returns.
#include <QDialog>
#include <QString>

#include <functional>

class QLineEdit;
class QPushButton;
class TDirectoryListBox;
class TDriveComboBox;

class TDirectoryChooser : public QDialog {
    Q_OBJECT
public:
    TDirectoryChooser(const QString& caption, const QString& start, QWidget* parent = nullptr);

    QLineEdit* nameBox() const { return name_; }
    TDirectoryListBox* directoryList() const { return dirs_; }
    TDriveComboBox* driveCombo() const { return drives_; }
    QPushButton* okButton() const { return ok_; }
    QPushButton* cancelButton() const { return cancel_; }

    // The name in the name box when the chooser was accepted.
    QString chosen() const { return chosen_; }

private:
    void okPressed();

    QLineEdit* name_;
    TDirectoryListBox* dirs_;
    TDriveComboBox* drives_;
    QPushButton* ok_;
    QPushButton* cancel_;
    QString chosen_;
};

// Lets a test operate the chooser instead of a user: the hook is called with
// the chooser already shown and should press its buttons; a chooser the hook
// leaves open counts as cancelled.
using ChooserHook = std::function<void(TDirectoryChooser&)>;
ChooserHook SetChooserHook(ChooserHook hook);

// Opens the chooser at start. Returns true after OK, with the directory in
// directory (a name typed without a leading "/" comes back as a full path
// under the directory browsed when it was typed). An empty name accepted
// for creation raises "Unable to create directory".
bool SelectDirectory(const QString& caption, const QString& start, QString& directory, QWidget* parent = nullptr);
