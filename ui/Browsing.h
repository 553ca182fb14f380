#pragma once
// The browsing controls of the main window: a drive selector (here: the
// mounted volumes), a directory list, a file list and a filter selector.
// The directory list and the file list keep the process's current
// directory on the directory they show; the engine relies on that, since it
// is given bare file names.
#include <QComboBox>
#include <QHash>
#include <QListWidget>
#include <QPointer>
#include <QStringList>

class TFileListBox;
class TDirectoryListBox;

// The mounted volumes, each with a picture of its kind and its name.
// Choosing one makes the linked directory list show the directory last shown
// on that volume (its root at first).
class TDriveComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit TDriveComboBox(QWidget* parent = nullptr);

    void setDirList(TDirectoryListBox* list);
    TDirectoryListBox* dirList() const { return dirList_; }

    // Reads the mounted volumes again.
    void readVolumes();
    // The root of the volume shown as chosen.
    QString drive() const;
    // Selects the volume that holds path, without changing any directory.
    void showVolumeOf(const QString& path);

private:
    void driveChosen(int index);

    QPointer<TDirectoryListBox> dirList_;
    QHash<QString, QString> lastDirectory_;  // volume root -> last shown directory
};

// The path of the shown directory from the root down, one entry per level,
// then its subdirectories in name order. Double-click or Enter opens an
// entry.
class TDirectoryListBox : public QListWidget {
    Q_OBJECT
public:
    explicit TDirectoryListBox(QWidget* parent = nullptr);

    void setFileList(TFileListBox* list);
    TFileListBox* fileList() const { return fileList_; }
    void setDriveCombo(TDriveComboBox* combo) { drive_ = combo; }

    // The shown directory: a full path without a trailing separator, except
    // for the root.
    QString directory() const { return directory_; }
    // Makes path the current directory first, then the shown one, has the
    // file list read it and emits changed(). A directory that cannot be
    // entered raises and leaves everything as it was.
    void setDirectory(const QString& path);
    // The directory an entry stands for.
    QString entryPath(int row) const;
    // Opens the entry at row, as a double-click or Enter does.
    void openEntry(int row);

signals:
    void changed();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void fill();

    QString directory_;
    QPointer<TFileListBox> fileList_;
    QPointer<TDriveComboBox> drive_;
};

// The files of a directory that match any of the masks, in name order,
// without directories, hidden or special files. Whenever another entry
// becomes the selected one (by pointer, press, drag or release; by keyboard;
// or by the program) it emits fileSelected(), and only then; reading the
// directory again clears the selection silently.
class TFileListBox : public QListWidget {
    Q_OBJECT
public:
    explicit TFileListBox(QWidget* parent = nullptr);

    QString directory() const { return directory_; }
    // Shows and reads another directory.
    void setDirectory(const QString& path);
    QStringList masks() const { return masks_; }
    // Reads the directory again when the masks differ from the ones it had.
    void setMasks(const QStringList& masks);
    // Reads the shown directory again, making it the current directory;
    // no entry is selected afterwards.
    void refresh();
    // The selected file's full path; empty when none is selected.
    QString fileName() const;
    // True when name matches the mask, as the file list applies it.
    static bool matchesMask(const QString& name, const QString& mask);

signals:
    void fileSelected();

private:
    void selectionMoved();

    QString directory_;
    // The entry fileSelected() last announced; null after a reading or
    // when nothing is selected.
    const QListWidgetItem* announced_ = nullptr;
    QStringList masks_{QStringLiteral("*.*")};
};

// The filter labels of a Filter text ("label|masks|label|masks..."); choosing
// one gives the linked file list that entry's masks.
class TFilterComboBox : public QComboBox {
    Q_OBJECT
    Q_PROPERTY(QString filter READ filter WRITE setFilter)
public:
    explicit TFilterComboBox(QWidget* parent = nullptr);

    QString filter() const { return filter_; }
    void setFilter(const QString& filter);
    void setFileList(TFileListBox* list);
    // The masks of the chosen entry.
    QStringList masks() const;

private:
    void entryChosen(int index);

    QString filter_;
    QPointer<TFileListBox> fileList_;
};
