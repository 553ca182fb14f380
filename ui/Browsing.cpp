/*
 * Fills four linked controls that pick a volume, a directory, a file and a name filter. A change
 * of directory runs through TDirectoryListBox::setDirectory(), which enters the directory, refills
 * its rows, moves the drive selector, has the file list read the same place and then emits
 * changed(). The filter selector reaches the file list through setMasks(). The controls share the
 * process's current directory, and each link is optional until its setter is called. Refilling
 * blocks a control's own signals, so that only a user's choice or a finished change sets off
 * further work.
 */
#include "Browsing.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QRegularExpression>
#include <QStorageInfo>
#include <QStyle>
#include <QStyledItemDelegate>

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "Boxes.h"

namespace {

// The row's text is only the last part of the path, so the full path travels with the item.
constexpr int PathRole = Qt::UserRole;
constexpr int LevelRole = Qt::UserRole + 1;

QIcon StandardIcon(QStyle::StandardPixmap which)
{
    return QApplication::style()->standardIcon(which);
}

// Rows of both lists are 16 pixels high, with 16-pixel pictures: nine
// entries show in the lists' height.
constexpr int kRowHeight = 16;

class RowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        return QSize(QStyledItemDelegate::sizeHint(option, index).width(), kRowHeight);
    }
};

// Indents the path levels of the directory list, one step per level.
class LevelDelegate : public RowDelegate {
public:
    using RowDelegate::RowDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QStyleOptionViewItem indented(option);
        // Only the left edge moves, by 7 pixels a level: an entry at level 2 starts 14 pixels in.
        indented.rect.adjust(index.data(LevelRole).toInt() * 7, 0, 0, 0);
        RowDelegate::paint(painter, indented, index);
    }
};

// Enters dir as the process's current directory; a directory that cannot be
// entered raises, leaving the current directory as it was.
QString Enter(const QString& dir)
{
    if (!QDir::setCurrent(dir))
        throw std::runtime_error(QStringLiteral("Cannot open directory %1").arg(dir).toLocal8Bit().toStdString());
    // The path is read back from the system, so it may differ from dir where dir leads through a
    // symbolic link.
    return QDir::currentPath();
}

bool NameLess(const QString& a, const QString& b)
{
    // Names that differ only in case fall back to an exact comparison, which gives them a fixed
    // order: "b" follows "A.txt", and "A.txt" comes before "a.txt".
    const int c = QString::compare(a, b, Qt::CaseInsensitive);
    return c != 0 ? c < 0 : a < b;
}

QIcon DriveIcon(const QStorageInfo& volume)
{
    const QString type = QString::fromLatin1(volume.fileSystemType()).toLower();
    if (type == QLatin1String("iso9660") || type == QLatin1String("udf")) return StandardIcon(QStyle::SP_DriveCDIcon);
    // The prefix test also takes "nfs4", and the search inside the name takes "fuse.sshfs".
    if (type.startsWith(QLatin1String("nfs")) || type == QLatin1String("cifs") || type.startsWith(QLatin1String("smb")) ||
        type.contains(QLatin1String("sshfs")))
        return StandardIcon(QStyle::SP_DriveNetIcon);
    if (type == QLatin1String("vfat") || type == QLatin1String("exfat")) return StandardIcon(QStyle::SP_DriveFDIcon);
    return StandardIcon(QStyle::SP_DriveHDIcon);
}

}  // namespace

// --- TDriveComboBox ------------------------------------------------------

TDriveComboBox::TDriveComboBox(QWidget* parent) : QComboBox(parent)
{
    readVolumes();
    // activated comes from a user's choice only, so showVolumeOf() can move the selection without
    // changing the directory in turn.
    connect(this, &QComboBox::activated, this, &TDriveComboBox::driveChosen);
}

void TDriveComboBox::setDirList(TDirectoryListBox* list)
{
    dirList_ = list;
    if (list) {
        // The link is made both ways: the list needs the combo to report later changes of
        // directory.
        list->setDriveCombo(this);
        showVolumeOf(list->directory());
    }
}

void TDriveComboBox::readVolumes()
{
    QSignalBlocker block(this);
    clear();
    QList<QStorageInfo> volumes = QStorageInfo::mountedVolumes();
    // The root is added in case the system's list lacks it. Sorting then puts equal paths side by
    // side, where the loop drops the second one.
    volumes.append(QStorageInfo::root());
    std::sort(volumes.begin(), volumes.end(),
              [](const QStorageInfo& a, const QStorageInfo& b) { return a.rootPath() < b.rootPath(); });
    QString previous;
    for (const QStorageInfo& v : volumes) {
        // previous changes only for a volume that is kept, so an unready entry does not hide a
        // ready one with the same root.
        if (!v.isValid() || !v.isReady() || v.rootPath() == previous) continue;
        previous = v.rootPath();
        QString text = v.rootPath();
        const QString name = v.displayName();
        if (!name.isEmpty() && name != v.rootPath()) text += QStringLiteral("  [%1]").arg(name);
        addItem(DriveIcon(v), text, v.rootPath());
    }
}

QString TDriveComboBox::drive() const
{
    return currentData().toString();
}

void TDriveComboBox::showVolumeOf(const QString& path)
{
    if (path.isEmpty()) return;
    const QString root = QStorageInfo(path).rootPath();
    int index = findData(root);
    // A volume mounted since the last reading is not in the list yet, so the list is read once
    // more. If the root is still missing, the index stays -1 and the combo shows no choice.
    if (index < 0) {
        readVolumes();
        index = findData(root);
    }
    QSignalBlocker block(this);
    setCurrentIndex(index);
    // Showing /mnt/usb/photos on a volume rooted at /mnt/usb stores that path under /mnt/usb, and
    // driveChosen() goes back to it.
    if (!root.isEmpty()) lastDirectory_[root] = path;
}

void TDriveComboBox::driveChosen(int index)
{
    ui::Guarded([&] {
        if (!dirList_) return;
        const QString root = itemData(index).toString();
        const QString target = lastDirectory_.value(root, root);
        try {
            dirList_->setDirectory(target);
        } catch (...) {
            // The combo already shows the new volume when this handler runs. On failure it is set
            // back to the volume of the directory still shown, and the rethrown error goes on to
            // Guarded().
            showVolumeOf(dirList_->directory());
            throw;
        }
    });
}

// --- TDirectoryListBox ---------------------------------------------------

TDirectoryListBox::TDirectoryListBox(QWidget* parent) : QListWidget(parent)
{
    setSelectionMode(QAbstractItemView::SingleSelection);
    setItemDelegate(new LevelDelegate(this));
    setUniformItemSizes(true);
    setIconSize(QSize(kRowHeight, kRowHeight));
    // At start the list shows the process's current directory.
    directory_ = QDir::currentPath();
    fill();
}

void TDirectoryListBox::setFileList(TFileListBox* list)
{
    fileList_ = list;
    if (list) list->setDirectory(directory_);
}

void TDirectoryListBox::setDirectory(const QString& path)
{
    // A relative path starts from the shown directory: with /home/ann shown, "../bob" becomes
    // /home/bob. No member has changed yet if Enter() then raises.
    const QString target = QDir::cleanPath(QDir(directory_).absoluteFilePath(path));
    // The current directory follows first; everything else comes after.
    directory_ = Enter(target);
    fill();
    if (drive_) drive_->showVolumeOf(directory_);
    if (fileList_) fileList_->setDirectory(directory_);
    // Emitted last, so that a listener finds the drive selector and the file list already on the
    // new directory.
    emit changed();
}

QString TDirectoryListBox::entryPath(int row) const
{
    const QListWidgetItem* it = item(row);
    // A row outside the list, such as -1 for no current row, gives an empty path, which
    // openEntry() ignores.
    return it ? it->data(PathRole).toString() : QString();
}

void TDirectoryListBox::openEntry(int row)
{
    // The path has to be a copy: setDirectory() refills the list and deletes the item it came
    // from.
    const QString path = entryPath(row);
    if (!path.isEmpty()) setDirectory(path);
}

void TDirectoryListBox::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        const int row = currentRow();
        ui::Guarded([&] { openEntry(row); });
        return;
    }
    QListWidget::keyPressEvent(event);
}

void TDirectoryListBox::mouseDoubleClickEvent(QMouseEvent* event)
{
    QListWidgetItem* it = itemAt(event->position().toPoint());
    // A double-click on the empty area below the rows opens nothing.
    if (!it) return;
    const int row = this->row(it);
    ui::Guarded([&] { openEntry(row); });
}

void TDirectoryListBox::fill()
{
    QSignalBlocker block(this);
    clear();
    // The levels from the root down to the shown directory.
    QStringList parts = directory_.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString path = QStringLiteral("/");
    const QIcon openIcon = StandardIcon(QStyle::SP_DirOpenIcon);
    const QIcon closedIcon = StandardIcon(QStyle::SP_DirClosedIcon);
    auto addLevel = [&](const QString& text, const QString& levelPath, int level, bool current) {
        auto* it = new QListWidgetItem(openIcon, text);
        it->setData(PathRole, levelPath);
        it->setToolTip(levelPath);  // a long name is cut in the narrow list
        it->setData(LevelRole, level);
        if (current) {
            QFont f = font();
            f.setBold(true);
            it->setFont(f);
        }
        addItem(it);
        return it;
    };
    // For /home/ann the rows are "/" at level 0, "home" at 1 and "ann" at 2, the last in bold. At
    // the root there are no parts, so "/" itself is the bold row.
    QListWidgetItem* currentItem = addLevel(QStringLiteral("/"), path, 0, parts.isEmpty());
    for (int i = 0; i < parts.size(); ++i) {
        // The root already ends in a separator; adding another would give "//home".
        path = (path == QLatin1String("/") ? path : path + QLatin1Char('/')) + parts[i];
        currentItem = addLevel(parts[i], path, i + 1, i + 1 == parts.size());
    }
    // Then the subdirectories, in name order.
    QStringList subdirs = QDir(directory_).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    std::sort(subdirs.begin(), subdirs.end(), NameLess);
    // Subdirectories sit one step below the shown directory: at level 3 under /home/ann, at level
    // 1 under the root.
    const int level = parts.size() + 1;
    for (const QString& name : subdirs) {
        auto* it = new QListWidgetItem(closedIcon, name);
        it->setData(PathRole, QDir(directory_).absoluteFilePath(name));
        it->setToolTip(it->data(PathRole).toString());
        it->setData(LevelRole, level);
        addItem(it);
    }
    // The last level added is the shown directory itself, so the selection rests on it rather than
    // on a subdirectory.
    setCurrentItem(currentItem);
}

// --- TFileListBox --------------------------------------------------------

TFileListBox::TFileListBox(QWidget* parent) : QListWidget(parent)
{
    setSelectionMode(QAbstractItemView::SingleSelection);
    setUniformItemSizes(true);
    setIconSize(QSize(kRowHeight, kRowHeight));
    setItemDelegate(new RowDelegate(this));
    // The selection itself, however it changed: a press on one entry and a
    // release on another select the second, and the handler must describe
    // that one.
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, &TFileListBox::selectionMoved);
}

void TFileListBox::setDirectory(const QString& path)
{
    directory_ = path;
    refresh();
}

void TFileListBox::setMasks(const QStringList& masks)
{
    // Equal masks skip the reading, which would otherwise clear the user's selection. The order
    // counts: the same masks rearranged are read again.
    if (masks == masks_) return;
    masks_ = masks;
    refresh();
}

namespace {

// One matcher per mask, built once per reading of the directory. "*.*"
// stands for every name, those without a dot included.
std::vector<QRegularExpression> MaskMatchers(const QStringList& masks)
{
    std::vector<QRegularExpression> matchers;
    for (const QString& mask : masks) {
        const QString pattern = (mask == QLatin1String("*.*")) ? QStringLiteral("*") : mask;
        // The expression is anchored at both ends and ignores case: "*.txt" takes "NOTES.TXT" but
        // not "notes.txt.bak".
        matchers.emplace_back(QRegularExpression::wildcardToRegularExpression(pattern),
                              QRegularExpression::CaseInsensitiveOption);
    }
    return matchers;
}

bool MatchesAny(const std::vector<QRegularExpression>& matchers, const QString& name)
{
    // With no matchers the answer is false, so an empty list of masks shows no files.
    return std::any_of(matchers.begin(), matchers.end(),
                       [&](const QRegularExpression& re) { return re.match(name).hasMatch(); });
}

}  // namespace

bool TFileListBox::matchesMask(const QString& name, const QString& mask)
{
    return MatchesAny(MaskMatchers({mask}), name);
}

void TFileListBox::refresh()
{
    if (directory_.isEmpty()) directory_ = QDir::currentPath();
    directory_ = Enter(directory_);

    QSignalBlocker block(this);
    // The selection model is an object of its own, and selectionMoved() listens to it; blocking
    // the list alone would not keep it quiet.
    const QSignalBlocker blockSelection(selectionModel());
    // Reset before the items are deleted: a new item could get the old one's address and be taken
    // for the entry already announced.
    announced_ = nullptr;
    clear();
    // Regular files only: QDir leaves out directories, hidden files (a name
    // beginning with a dot) and special files unless asked for them.
    QFileInfoList entries = QDir(directory_).entryInfoList(QDir::Files);
    const std::vector<QRegularExpression> matchers = MaskMatchers(masks_);
    entries.removeIf([&](const QFileInfo& entry) { return !MatchesAny(matchers, entry.fileName()); });
    std::sort(entries.begin(), entries.end(),
              [](const QFileInfo& a, const QFileInfo& b) { return NameLess(a.fileName(), b.fileName()); });

    static const QStringList programSuffixes{QStringLiteral("exe"), QStringLiteral("com"), QStringLiteral("bat"),
                                             QStringLiteral("pif")};
    // Loading a style icon decodes its images: once per reading, not per file.
    const QIcon programIcon = StandardIcon(QStyle::SP_ComputerIcon);
    const QIcon fileIcon = StandardIcon(QStyle::SP_FileIcon);
    for (const QFileInfo& entry : entries) {
        // The suffix is compared in lower case, so "SETUP.EXE" counts as a program; a file with
        // execute permission does so under any name.
        const bool program = programSuffixes.contains(entry.suffix().toLower()) || entry.isExecutable();
        auto* it = new QListWidgetItem(program ? programIcon : fileIcon, entry.fileName());
        it->setToolTip(entry.fileName());  // a long name is cut in the list
        addItem(it);
    }
    clearSelection();
    setCurrentRow(-1);
}

QString TFileListBox::fileName() const
{
    const QList<QListWidgetItem*> selected = selectedItems();
    if (selected.isEmpty()) return QString();
    // The root keeps its slash, so "a.txt" there becomes "/a.txt" and not "//a.txt".
    const QString sep = directory_.endsWith(QLatin1Char('/')) ? QString() : QStringLiteral("/");
    return directory_ + sep + selected.first()->text();
}

void TFileListBox::selectionMoved()
{
    const QList<QListWidgetItem*> selected = selectedItems();
    const QListWidgetItem* now = selected.isEmpty() ? nullptr : selected.first();
    // The same entry is not announced twice in a row. Losing the selection stores null without a
    // signal, so selecting that entry again is announced.
    if (now == announced_) return;
    announced_ = now;
    if (now) emit fileSelected();
}

// --- TFilterComboBox -----------------------------------------------------

TFilterComboBox::TFilterComboBox(QWidget* parent) : QComboBox(parent)
{
    connect(this, &QComboBox::activated, this, &TFilterComboBox::entryChosen);
}

void TFilterComboBox::setFilter(const QString& filter)
{
    filter_ = filter;
    QSignalBlocker block(this);
    clear();
    const QStringList parts = filter.split(QLatin1Char('|'));
    // Parts are taken in pairs: "Text|*.txt;*.log|All|*.*" gives two entries, the first with two
    // masks. A last label without masks is dropped, and an empty filter gives no entries.
    for (int i = 0; i + 1 < parts.size(); i += 2)
        addItem(parts[i], parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts));
    setCurrentIndex(count() > 0 ? 0 : -1);
    // Setting the index from code does not emit activated, so the first entry's masks are handed
    // over here.
    if (fileList_) fileList_->setMasks(masks());
}

void TFilterComboBox::setFileList(TFileListBox* list)
{
    fileList_ = list;
    // A combo without entries leaves the list the masks it has; passing on an empty list would
    // hide every file.
    if (list && count() > 0) list->setMasks(masks());
}

QStringList TFilterComboBox::masks() const
{
    return currentData().toStringList();
}

void TFilterComboBox::entryChosen(int)
{
    ui::Guarded([&] {
        if (fileList_) fileList_->setMasks(masks());
    });
}
