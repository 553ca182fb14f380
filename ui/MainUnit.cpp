#include "MainUnit.h"

#include <fcntl.h>

#include <QCloseEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMenu>
#include <QLineEdit>
#include <QMimeData>
#include <QScopeGuard>
#include <QShortcut>
#include <QShowEvent>
#include <QUrl>

#include <initializer_list>
#include <memory>
#include <optional>
#include <utility>

#include "AboutFrm.h"
#include "Boxes.h"
#include "CommandRun.h"
#include "DirChooser.h"
#include "engine/Plan.h"
#include "platform/FileIO.h"
#include "platform/InOutError.h"
#include "platform/UniqueFd.h"
#include "FirmaFrm.h"
#include "KeysFrm.h"
#include "LockedFiles.h"
#include "PassphraseFrm.h"
#include "Texts.h"
#include "UiDefaults.h"
#include "ui_MainUnit.h"

TMainForm* MainForm = nullptr;

namespace {

// File names go to the file system in its own encoding.
std::string FileNameBytes(const QString& name)
{
    return QFile::encodeName(name).toStdString();
}

// Passwords, offsets and the owner are one byte per character (Latin-1),
// as the engine counts them; FitsLatin1 has been asked first.
std::string TextBytes(const QString& text)
{
    return text.toLatin1().toStdString();
}

// Whether every character has a Latin-1 byte. One that has none is
// refused, never replaced: replacing it by "?" would give two different
// passwords one key.
bool FitsLatin1(const QString& text)
{
    for (const QChar c : text)
        if (c.unicode() > 0xFF) return false;
    return true;
}

// The refusal of a layered run with an empty password box, naming the box
// (or both); empty when both hold a password.
QString EmptyPartsText(bool firstEmpty, bool secondEmpty)
{
    if (!firstEmpty && !secondEmpty) return QString();
    const QString boxes = firstEmpty && secondEmpty ? QStringLiteral("The \"First Part:\" and \"Second Part:\" boxes are")
                          : firstEmpty              ? QStringLiteral("The \"First Part:\" box is")
                                                    : QStringLiteral("The \"Second Part:\" box is");
    return boxes + QStringLiteral(" empty: a locked file needs both passwords. Nothing was done.");
}

// Ctrl+E and Ctrl+D, which a text box would otherwise take for its own
// editing keys on some desktops (end of line, delete).
bool IsCommandKey(const QKeyEvent* key)
{
    return key->modifiers() == Qt::ControlModifier && (key->key() == Qt::Key_E || key->key() == Qt::Key_D);
}

// Everything after the last separator.
QString NamePart(const QString& path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

// The output and backup names both programs propose for a file.
QString Proposed(veilbox::Action action, veilbox::Format format, const QString& name)
{
    return QFile::decodeName(QByteArray::fromStdString(veilbox::ProposedName(action, format, FileNameBytes(name))));
}

QString ProposedBackup(const QString& name)
{
    return QFile::decodeName(QByteArray::fromStdString(veilbox::ProposedBackupName(FileNameBytes(name))));
}

// The local files and directories a drag carries; empty when none.
QStringList DroppedPaths(const QMimeData* data)
{
    QStringList paths;
    if (!data || !data->hasUrls()) return paths;
    for (const QUrl& url : data->urls())
        if (url.isLocalFile()) paths << url.toLocalFile();
    return paths;
}

// A name shown in quotes, as the window's messages show names.
QString QuotedName(const QString& name)
{
    return QLatin1Char('"') + name + QLatin1Char('"');
}

// A passphrase as the UTF-8 bytes the run takes; the one copy made on the way
// is wiped.
age::SecretBytes SecretUtf8(const QString& text)
{
    QByteArray utf8 = text.toUtf8();
    age::SecretBytes bytes(utf8.begin(), utf8.end());
    age::Wipe(utf8.data(), static_cast<std::size_t>(utf8.size()));
    return bytes;
}

}  // namespace

TMainForm::TMainForm(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint),
      ui_(std::make_unique<Ui::TMainForm>()),
      engine_(std::make_unique<TMxCrypto>(nullptr))
{
    MxCrypto = engine_.get();
    MxCrypto->SetName("MxCrypto");

    ui_->setupUi(this);
    move(143, 104);
    TLabel::fitAll(this);

    // The offsets start from the format's defaults; the password boxes start
    // empty, as a text every copy of the program knows would be no key.
    const QString offsetText = QString::fromLatin1(VEILBOX_DEFAULT_BOX_TEXT);
    for (QLineEdit* box : {ui_->SOffSetNum, ui_->OffSetNum}) box->setText(offsetText);
    ui_->Panel9->setCaption(QString::fromUtf8(ui::kCreditLine));

    // The browsing controls, linked as the window expects: the lists start
    // on the process's current directory.
    ui_->Splitter1->setNeighbours(ui_->DirectoryListBox, ui_->FileListBox);
    ui_->DirectoryListBox->setFileList(ui_->FileListBox);
    ui_->FilterComboBox1->setFileList(ui_->FileListBox);
    ui_->DriveComboBox1->setDirList(ui_->DirectoryListBox);
    // Locked files show with their own picture (owned by the list).
    new ui::TLockedFileMarks(
        ui_->FileListBox, [this] { return ui_->FileListBox->directory(); },
        [this] { return MxCrypto->Signature(); });

    // Every handler runs guarded: an error ends the handler only.
    auto guard = [this](void (TMainForm::*handler)()) {
        return [this, handler] { ui::Guarded([this, handler] { (this->*handler)(); }); };
    };
    connect(ui_->DirectoryListBox, &TDirectoryListBox::changed, this, guard(&TMainForm::DirectoryListBoxChange));
    connect(ui_->FileListBox, &TFileListBox::fileSelected, this, guard(&TMainForm::FileListBoxClick));
    connect(ui_->BackupYN, &QCheckBox::toggled, this, guard(&TMainForm::BackupYNClick));
    connect(ui_->SpeedButton1, &QToolButton::clicked, this, guard(&TMainForm::SpeedButton1Click));
    connect(ui_->SpeedButton2, &QToolButton::clicked, this, guard(&TMainForm::SpeedButton2Click));
    connect(ui_->Label3, &TLabel::doubleClicked, this, guard(&TMainForm::Label3DblClick));
    connect(ui_->CheckSecurity, &QCheckBox::toggled, this, guard(&TMainForm::CheckSecurityClick));
    connect(ui_->cbEnhanced, &QCheckBox::toggled, this, guard(&TMainForm::cbEnhancedClick));
    connect(ui_->cbStrong, &QCheckBox::toggled, this, guard(&TMainForm::cbStrongClick));
    connect(ui_->Label1, &TLabel::doubleClicked, this, guard(&TMainForm::Label1DblClick));
    connect(ui_->SpeedButton3, &QToolButton::clicked, this, guard(&TMainForm::SpeedButton3Click));
    connect(ui_->KeysButton, &QToolButton::clicked, this, guard(&TMainForm::KeysButtonClick));
    // "Lock folder…" on a folder of the directory list.
    ui_->DirectoryListBox->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(ui_->DirectoryListBox, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { ui::Guarded([this, at] { DirectoryMenu(at); }); });

    // Encode and Decode from anywhere in the window, as their tooltips say.
    auto* encodeKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_E), this);
    connect(encodeKey, &QShortcut::activated, ui_->SpeedButton1, &QToolButton::click);
    auto* decodeKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_D), this);
    connect(decodeKey, &QShortcut::activated, ui_->SpeedButton2, &QToolButton::click);

    // The owner of a locked file may be 20 characters long: beyond the
    // status box it is elided, whole in the tooltip.
    ui_->FileOwner->setRoom(ui_->Panel8->width() - ui_->FileOwner->x() - 3);
    ui_->FileStatus->setRoom(ui_->Panel8->width() - ui_->FileStatus->x() - 3);
    // A screen reader reads the status and the owner as shown, each
    // labelled by its caption (their buddy).
    for (TLabel* value : {ui_->FileStatus, ui_->FileOwner}) value->setSpokenWhenEmpty(QString::fromUtf8(ui::kNothingShown));

    // A file dropped anywhere on the window opens it, the boxes included
    // (they would otherwise take the file's URL as text); and the boxes
    // leave Ctrl+E and Ctrl+D to the window.
    setAcceptDrops(true);
    for (QLineEdit* box : findChildren<QLineEdit*>()) box->installEventFilter(this);
    ui_->FileListBox->setFocus();
}

TMainForm::~TMainForm()
{
    if (MainForm == this) MainForm = nullptr;
}

QString TMainForm::SelectedPath() const
{
    return ui_->FileListBox->fileName();
}

QString TMainForm::ShownDirectory() const
{
    return ui_->DirectoryListBox->directory();
}

void TMainForm::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!shown_ && !event->spontaneous()) {
        shown_ = true;
        ui::Guarded([this] { FormShow(); });
    }
}

void TMainForm::closeEvent(QCloseEvent* event)
{
    // A run under way is cancelled first; the window closes once the run
    // has cleaned up.
    if (ui::TCommandRun* run = currentRun_) {
        closeAfterRun_ = true;
        run->Cancel();
        event->ignore();
        return;
    }
    FormClose();
    event->accept();
}

bool TMainForm::CommandRunning() const
{
    return currentRun_ != nullptr;
}

void TMainForm::RequestQuit(std::function<void(bool runCancelled)> quit)
{
    if (ui::TCommandRun* run = currentRun_) {
        quitAfterRun_ = std::move(quit);
        run->Cancel();
        // Nobody may be there to close a box: the run's messages go to
        // the standard error from now on.
        run->SetQuiet();
        return;
    }
    if (quit) quit(false);
}

void TMainForm::FinishPendingExit(bool runCancelled)
{
    if (quitAfterRun_) {
        auto quit = std::exchange(quitAfterRun_, nullptr);
        quit(runCancelled);
    }
    if (closeAfterRun_) {
        closeAfterRun_ = false;
        close();
    }
}

bool TMainForm::OpenPath(const QString& path)
{
    if (CommandRunning() || path.isEmpty()) return false;
    const QFileInfo info(QDir::current().absoluteFilePath(path));
    if (info.isDir()) {
        ui_->DirectoryListBox->setDirectory(info.absoluteFilePath());
        return true;
    }
    if (!info.exists()) return false;
    ui_->DirectoryListBox->setDirectory(info.absolutePath());
    auto find = [&]() -> QListWidgetItem* {
        const auto items = ui_->FileListBox->findItems(info.fileName(), Qt::MatchExactly);
        return items.isEmpty() ? nullptr : items.first();
    };
    QListWidgetItem* item = find();
    if (!item && ui_->FilterComboBox1->currentIndex() != 0) {
        // Hidden by the file-type filter: show all files.
        ui_->FilterComboBox1->setCurrentIndex(0);
        ui_->FileListBox->setMasks(ui_->FilterComboBox1->masks());
        item = find();
    }
    if (!item) return false;  // a hidden or special file: the list never shows it
    // Selecting it runs FileListBoxClick, as any change of the selection does.
    ui_->FileListBox->setCurrentItem(item);
    item->setSelected(true);
    ui_->FileListBox->scrollToItem(item);
    return true;
}

void TMainForm::dragEnterEvent(QDragEnterEvent* event)
{
    if (!CommandRunning() && !DroppedPaths(event->mimeData()).isEmpty()) event->acceptProposedAction();
}

void TMainForm::dragMoveEvent(QDragMoveEvent* event)
{
    if (!CommandRunning() && !DroppedPaths(event->mimeData()).isEmpty()) event->acceptProposedAction();
}

void TMainForm::dropEvent(QDropEvent* event)
{
    const QStringList paths = DroppedPaths(event->mimeData());
    if (paths.isEmpty() || CommandRunning()) return;
    event->acceptProposedAction();
    ui::Guarded([&] {
        const QString notTaken = OpenPaths(paths);
        if (!notTaken.isEmpty()) ui::ShowInformationBox(notTaken);
    });
}

QString TMainForm::OpenPaths(const QStringList& paths)
{
    if (CommandRunning()) return QString();
    QStringList files, folders, notTaken;
    for (const QString& given : paths) {
        // "photos/" and "." name the folder itself.
        const QString path = QDir::cleanPath(QDir::current().absoluteFilePath(given));
        const QFileInfo info(path);
        if (!info.exists() && !info.isSymLink())
            notTaken << QStringLiteral("%1: no such file or directory").arg(given);
        else if (info.isDir())
            folders << path;
        else
            files << path;
    }
    // A folder is locked on its own: with other items it is not taken.
    if (!folders.isEmpty() && (folders.size() > 1 || !files.isEmpty())) {
        for (const QString& folder : folders)
            notTaken << QStringLiteral("%1: a folder is locked on its own, not with other items; it was not opened")
                            .arg(folder);
        folders.clear();
    }
    if (folders.size() == 1) {
        OpenFolder(folders.first());
    } else if (files.size() == 1) {
        if (!OpenPath(files.first()))
            notTaken << QStringLiteral("%1: not a regular file that the file list shows").arg(files.first());
    } else if (files.size() > 1) {
        // Only regular files: a link, a device or a pipe is never read.
        QStringList regular;
        for (const QString& file : files) {
            const QFileInfo info(file);
            if (info.isFile() && !info.isSymLink())
                regular << file;
            else
                notTaken << QStringLiteral("%1: not a regular file; it was not taken into the batch").arg(file);
        }
        if (regular.size() > 1)
            OpenBatch(regular);
        else if (regular.size() == 1)
            OpenPath(regular.first());
    }
    return notTaken.join(QLatin1Char('\n'));
}

void TMainForm::EndWork()
{
    batch_.clear();
    folder_.clear();
    ui_->Label10->show();
    ui_->FileOwner->show();
    ui_->OuterFileName->setEnabled(true);
    if (ui_->BackupYN->isChecked()) ui_->BckFileName->setEnabled(true);
}

bool TMainForm::OpenBatch(const QStringList& files)
{
    if (CommandRunning() || files.size() < 2) return false;
    // The first file's directory is shown, with nothing selected: the batch
    // is the work, not a file of the list.
    ui_->DirectoryListBox->setDirectory(QFileInfo(files.first()).absolutePath());
    EndWork();
    batch_ = files;
    selectedStrong_ = false;
    selectedFolder_ = false;
    // Each file has its output and backup beside it, named as proposed.
    ui_->OuterFileName->setText(QString());
    ui_->OuterFileName->setEnabled(false);
    if (ui_->BackupYN->isChecked()) {
        ui_->BckFileName->setText(QString());
        ui_->BckFileName->setEnabled(false);
    }
    SetEnhancedBox(false);
    ShowBatchStatus();
    return true;
}

void TMainForm::ShowBatchStatus()
{
    int free = 0, locked = 0, other = 0;
    for (const QString& file : batch_) {
        switch (veilbox::Probe(AT_FDCWD, FileNameBytes(file), MxCrypto->Signature()).state) {
        case veilbox::FileStatus::Free: ++free; break;
        case veilbox::FileStatus::Locked: ++locked; break;
        default: ++other; break;
        }
    }
    // The status box is narrow: the count, then the states, each on a line
    // of its own. A batch has no owner, so its row is the states' room.
    QString text = QStringLiteral("%1 %2:\n%3 free, %4 locked")
                       .arg(batch_.size())
                       .arg(batch_.size() == 1 ? QStringLiteral("file") : QStringLiteral("files"))
                       .arg(free)
                       .arg(locked);
    if (other > 0) text += QStringLiteral(",\n%1 not accessible").arg(other);
    ui_->FileOwner->setCaption(QString());
    ui_->Label10->hide();
    ui_->FileOwner->hide();
    ui_->FileStatus->setCaption(text);
    ui_->FileOwner->setCaption(QString());
}

bool TMainForm::OpenFolder(const QString& path)
{
    if (CommandRunning()) return false;
    const QFileInfo info(QDir::cleanPath(QDir::current().absoluteFilePath(path)));
    if (!info.isDir()) return false;
    // The folder's parent is shown, the folder marked in the directory list.
    ui_->DirectoryListBox->setDirectory(info.absolutePath());
    EndWork();
    folder_ = info.absoluteFilePath();
    for (int row = 0; row < ui_->DirectoryListBox->count(); ++row)
        if (ui_->DirectoryListBox->entryPath(row) == folder_) ui_->DirectoryListBox->setCurrentRow(row);
    selectedStrong_ = false;
    selectedFolder_ = false;
    // A folder is locked into an age file only.
    SetStrongBox(true);
    SetEnhancedBox(false);
    ui_->OuterFileName->setText(ProposedOutputName());
    ui_->FileStatus->setCaption(QStringLiteral("Folder Free"));
    ui_->FileOwner->setCaption(QString());
    return true;
}

void TMainForm::DirectoryMenu(const QPoint& at)
{
    if (CommandRunning()) return;
    QListWidgetItem* item = ui_->DirectoryListBox->itemAt(at);
    if (!item) return;
    const QString path = ui_->DirectoryListBox->entryPath(ui_->DirectoryListBox->row(item));
    // The folders in the shown directory; the shown one and those above it
    // hold the window's own place.
    const bool inShown = QFileInfo(path).absolutePath() == ShownDirectory() && path != ShownDirectory();
    QMenu menu(this);
    QAction* lock = menu.addAction(QStringLiteral("Lock folder\u2026"));
    lock->setEnabled(inShown);
    if (menu.exec(ui_->DirectoryListBox->viewport()->mapToGlobal(at)) == lock) OpenFolder(path);
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::ShortcutOverride:
        // Not claimed by the box: the window's shortcuts then run.
        if (IsCommandKey(static_cast<QKeyEvent*>(event))) {
            event->ignore();
            return true;
        }
        break;
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        auto* drag = static_cast<QDragMoveEvent*>(event);
        if (DroppedPaths(drag->mimeData()).isEmpty()) break;
        if (!CommandRunning()) drag->acceptProposedAction();
        return true;
    }
    case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(event);
        if (DroppedPaths(drop->mimeData()).isEmpty()) break;
        dropEvent(drop);
        return true;
    }
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

void TMainForm::FormShow()
{
    ui_->BckFileName->setText(QStringLiteral("Backup Disabled"));
    ui_->BckFileName->setEnabled(false);
    ui_->BckDirectory->setEnabled(false);
    MxCrypto->SetSecurity(false);
    if (MxCrypto->Ehnanced()) ui_->cbEnhanced->setChecked(true);
}

void TMainForm::FormClose()
{
    // The window is freed when it closes; the engine goes with it.
    setAttribute(Qt::WA_DeleteOnClose);
}

void TMainForm::DirectoryListBoxChange()
{
    if (ui_->BackupYN->isChecked()) ui_->BckDirectory->setText(ShownDirectory());
}

void TMainForm::FileListBoxClick()
{
    const QString path = SelectedPath();
    // A click in the list makes the file the work, ending a batch.
    EndWork();
    selectedStrong_ = false;
    selectedFolder_ = false;
    ui_->OuterFileName->setText(ProposedOutputName());
    // One look at the file tells its state, its format and its owner: a
    // slow disk would hold the window up once for each look.
    const veilbox::ProbeResult probe = veilbox::Probe(AT_FDCWD, FileNameBytes(path), MxCrypto->Signature());
    const bool locked = probe.state == veilbox::FileStatus::Locked;
    if (locked) {
        // The engine takes the marker of a locked file; the file decides
        // the mode: an age file ticks Strong, a layered one needs the
        // offsets that Strong turns off.
        MxCrypto->SetEhnanced(probe.enhanced);
        selectedStrong_ = probe.strong;
        selectedFolder_ = probe.folder;
        SetStrongBox(selectedStrong_);
        ui_->OuterFileName->setText(ProposedOutputName());
    }
    if (ui_->BackupYN->isChecked()) {
        ui_->BckFileName->setEnabled(true);
        ui_->BckDirectory->setEnabled(true);
        ui_->BckFileName->setText(ProposedBackup(NamePart(path)));
    }
    switch (probe.state) {
    case veilbox::FileStatus::Free:
        ui_->FileStatus->setCaption(QStringLiteral("File Free"));
        SetEnhancedBox(false);
        ui_->FileOwner->setCaption(QString());
        break;
    case veilbox::FileStatus::Locked:
        ui_->FileStatus->setCaption(selectedFolder_ ? QStringLiteral("Folder Locked") : QStringLiteral("File Locked"));
        SetEnhancedBox(probe.enhanced);
        // A layered file too short to hold its owner field is said as the
        // read that fell short says it; the owner shown before stays. An
        // age file names no owner.
        if (!probe.strong && !probe.ownerReadable)
            ui::ShowErrorBox(QString::fromLocal8Bit(EInOutError::StandardText(ioerr::ReadBeyondEnd)));
        else
            ui_->FileOwner->setCaption(QString::fromLatin1(probe.owner));
        break;
    case veilbox::FileStatus::Denied:
        ui_->FileStatus->setCaption(QStringLiteral("File access denied"));
        SetEnhancedBox(false);
        ui_->FileOwner->setCaption(QString());
        break;
    case veilbox::FileStatus::Missing:
        break;
    }
}

void TMainForm::SetEnhancedBox(bool checked)
{
    // toggled() fires only on a real change, and runs cbEnhancedClick.
    ui_->cbEnhanced->setChecked(checked);
}

void TMainForm::SetStrongBox(bool checked)
{
    ui_->cbStrong->setChecked(checked);
}

QString TMainForm::ProposedOutputName() const
{
    // The window proposes before the user picks Encode or Decode: a locked
    // age file is proposed its decoded name (the layered encode's when it
    // has no suffix to drop), any other file the name its encode writes.
    using veilbox::Action;
    using veilbox::Format;
    if (!batch_.isEmpty()) return QString();  // each file its own
    // A folder locks into NAME.tar.age whatever the box says: the run
    // refuses it in layers.
    if (!folder_.isEmpty()) return QFile::decodeName(QByteArray::fromStdString(veilbox::ProposedName(
                                   Action::Encode, Format::Strong, FileNameBytes(NamePart(folder_)), true)));
    const QString name = NamePart(SelectedPath());
    if (!ui_->cbStrong->isChecked()) return Proposed(Action::Encode, Format::Layers, name);
    if (!selectedStrong_) return Proposed(Action::Encode, Format::Strong, name);
    // A locked folder restores the folder NAME.
    if (selectedFolder_)
        return QFile::decodeName(QByteArray::fromStdString(
            veilbox::ProposedName(Action::Decode, Format::Strong, FileNameBytes(name), true)));
    const QString decoded = Proposed(Action::Decode, Format::Strong, name);
    return decoded.isEmpty() ? Proposed(Action::Encode, Format::Layers, name) : decoded;
}

void TMainForm::BackupYNClick()
{
    const bool on = ui_->BackupYN->isChecked();
    // A batch's files each have their backup name: NAME.Backup.
    ui_->BckFileName->setEnabled(on && batch_.isEmpty());
    ui_->BckDirectory->setEnabled(on);
    if (on) {
        ui_->BckFileName->setText(batch_.isEmpty() ? ProposedBackup(NamePart(SelectedPath())) : QString());
        ui_->BckDirectory->setText(ShownDirectory());
    } else {
        ui_->BckDirectory->setText(QString());
        ui_->BckFileName->setText(QStringLiteral("Backup Disabled"));
    }
}

bool TMainForm::PartsReady(bool strongEncode, bool anyLayered, bool keyed)
{
    const QString passphrase = ui_->FirstPass->text() + ui_->SecondPass->text();
    if (strongEncode && !keyed && passphrase.isEmpty()) {
        ui::ShowInformationBox(
            QStringLiteral("The passphrase is empty: type the First Part, the Second Part or both. Nothing was done."));
        ui_->FirstPass->setFocus();
        return false;
    }
    // A layered file is locked under both passwords: an encode with an empty
    // part would lock under a key anyone can guess, and a decode with one
    // cannot open a file this window locked. The empty box is named and
    // nothing starts.
    if (anyLayered) {
        const QString empty = EmptyPartsText(ui_->FirstPass->text().isEmpty(), ui_->SecondPass->text().isEmpty());
        if (!empty.isEmpty()) {
            ui::ShowInformationBox(empty);
            (ui_->FirstPass->text().isEmpty() ? ui_->FirstPass : ui_->SecondPass)->setFocus();
            return false;
        }
    }
    // Keys that cannot share one file are refused before anything starts.
    if (keyed) {
        if (const QString refused = keys_.CheckEncode(); !refused.isEmpty()) {
            ui::ShowInformationBox(refused);
            return false;
        }
    }
    // Every text a layered run gets must fit its one byte a character; the
    // first box that does not is named and nothing starts.
    const std::pair<QLineEdit*, const char*> texts[] = {
        {ui_->OffSetNum, "the lower \"OffSet Number:\" box"}, {ui_->SOffSetNum, "the upper \"OffSet Number:\" box"},
        {ui_->OwnerName, "the \"Owner:\" box"},                {ui_->FirstPass, "the \"First Part:\" box"},
        {ui_->SecondPass, "the \"Second Part:\" box"}};
    for (const auto& [box, name] : texts) {
        if (!anyLayered || FitsLatin1(box->text())) continue;
        ui::ShowInformationBox(ui::NotLatin1Text(QString::fromLatin1(name)) + QStringLiteral(" Nothing was done."));
        box->setFocus();
        return false;
    }
    return true;
}

bool TMainForm::PassphraseConfirmed(const QString& passphrase)
{
    switch (TPassphraseForm::Confirm(passphrase, this)) {
    case TPassphraseForm::Answer::Same: return true;
    case TPassphraseForm::Answer::Cancelled: return false;
    case TPassphraseForm::Answer::Different:
        ui::ShowInformationBox(QStringLiteral("The passphrases do not match. Nothing was done."));
        return false;
    }
    return false;
}

void TMainForm::RunCommand(char action)
{
    if (CommandRunning()) return;  // one command at a time
    // The work: each file of the batch, or the selected file or the folder
    // made the work; each in the directory that holds it.
    const bool batch = !batch_.isEmpty();
    const bool folderLock = !batch && !folder_.isEmpty();
    const QStringList paths = batch ? batch_ : QStringList{folderLock ? folder_ : SelectedPath()};
    // A strong run: an encode with Strong ticked, or a decode of an age
    // file whatever the box says; its passphrase is the two parts as typed.
    // What the work holds decides which checks apply: a decode opens each
    // file by its own format.
    const bool strongEncode = action == 'c' && ui_->cbStrong->isChecked();
    // One file is opened once: the plan made here opens it and tells what
    // it is, and its run reads that open file. (A directory that cannot be
    // opened gets no plan: the run says so.)
    std::shared_ptr<const veilbox::RunRequest> planned;
    if (!batch && !folderLock) {
        const platform::UniqueFd directory = veilbox::OpenRunDirectory(FileNameBytes(ShownDirectory()));
        if (directory.Valid()) {
            veilbox::Choice choice;
            choice.action = action == 'd' ? veilbox::Action::Decode : veilbox::Action::Encode;
            choice.format = strongEncode ? veilbox::Format::Strong : veilbox::Format::Layers;
            choice.directory = directory.Get();
            choice.input = FileNameBytes(NamePart(paths.front()));
            choice.signature = MxCrypto->Signature();
            planned = std::make_shared<const veilbox::RunRequest>(veilbox::Plan(choice));
        }
    }
    bool anyStrong = strongEncode, anyLayered = action == 'c' && !strongEncode;
    if (action == 'd') {
        for (const QString& path : paths) {
            // As the plan decides the format: a damaged age file is an age
            // file (the layered boxes' checks would be beside the point).
            const veilbox::ProbeResult probe =
                planned ? planned->found.probe : veilbox::Probe(AT_FDCWD, FileNameBytes(path), MxCrypto->Signature());
            const bool strong = probe.strong || probe.damagedAge;
            (strong ? anyStrong : anyLayered) = true;
        }
    }
    const QString passphrase = ui_->FirstPass->text() + ui_->SecondPass->text();
    // With recipients, a strong encode locks for them (and for the user's
    // identities) instead of the passphrase, which is neither needed nor
    // asked again.
    const bool keyed = strongEncode && !keys_.RecipientEntries().empty();
    if (!PartsReady(strongEncode, anyLayered, keyed)) return;
    // A backup copy is of a file: a folder's lock never claims one it did
    // not make.
    if (folderLock && action == 'c' && ui_->BackupYN->isChecked()) {
        ui::ShowInformationBox(QStringLiteral("A backup copy is made of a file, not of a folder: untick \"Backup:\" "
                                              "to lock the folder %1. Nothing was done.")
                                   .arg(QuotedName(NamePart(folder_))));
        return;
    }
    // A batch's files each have their backup, NAME.Backup in the
    // "Directory:" box's folder; like their outputs, it replaces no file
    // (the run keeps such a file).
    std::vector<ui::TWorkFile> work;
    for (const QString& path : paths) {
        const QString name = NamePart(path);
        const QString directory = batch || folderLock ? QFileInfo(path).absolutePath() : ShownDirectory();
        work.push_back(
            {directory, name, FileNameBytes(batch ? ProposedBackup(name) : ui_->BckFileName->text()), planned});
    }

    // The engine replaces an existing output or backup only when the user
    // agreed, and only the file asked about: it is held open from before
    // the question to the end of the run, so that its identity names it
    // alone, and the run replaces no other file found under the name. A
    // batch asks about none.
    platform::THeldEntry heldOutput, heldBackup;
    std::optional<platform::TFile::Identity> agreedOutput, agreedBackup;
    // A restored folder replaces nothing: the run says so when its name is
    // taken, so there is nothing to ask.
    const QString output = ui_->OuterFileName->text();
    const bool folderRestore = !batch && action == 'd' && anyStrong &&
                               veilbox::RestoresFolder(FileNameBytes(paths.front()), FileNameBytes(output));
    if (!batch) {
        // Names are looked up where the run will look: in the work's
        // directory.
        const QDir shown(work.front().directory);
        auto present = [&shown](const QString& name) {
            const QFileInfo target(shown.absoluteFilePath(name));
            return target.exists() || target.isSymLink();
        };
        auto agreedToReplace = [&](const QString& name, platform::THeldEntry& held,
                                   std::optional<platform::TFile::Identity>& agreed) {
            if (!present(name)) return true;
            if (held.Hold(FileNameBytes(shown.absoluteFilePath(name)))) agreed = held.Id();
            return ui::AskYesNo(QStringLiteral("The file \"%1\" already exists.\nDo you want to replace it?").arg(name),
                                QMessageBox::No);
        };
        if (!folderRestore && !output.isEmpty() && !agreedToReplace(output, heldOutput, agreedOutput)) return;
        MxCrypto->SetReplaceOutput(!folderRestore && !output.isEmpty() && present(output));
        if (ui_->BackupYN->isChecked()) {
            const QString backup = ui_->BckDirectory->text() + QLatin1Char('/') + ui_->BckFileName->text();
            if (!agreedToReplace(backup, heldBackup, agreedBackup)) return;
            MxCrypto->SetReplaceBackup(present(backup));
        }
    }
    MxCrypto->SetBackup(ui_->BackupYN->isChecked());
    if (ui_->BackupYN->isChecked()) MxCrypto->SetBackupDir(FileNameBytes(ui_->BckDirectory->text() + QLatin1Char('/')));
    // A typo in a passphrase would lock the file for good: it is asked once
    // more (once for a whole batch), last, so that nothing else can stop the
    // command after it.
    if (strongEncode && !keyed && !PassphraseConfirmed(passphrase)) return;
    if (!batch) MxCrypto->SetFile_Out(FileNameBytes(output));
    // The layered settings stay as they were for a strong run: its
    // passphrase may be longer than a layered password, and it has no
    // owner. Each offset is set before its password.
    if (anyLayered) {
        MxCrypto->SetOffSet1(TextBytes(ui_->OffSetNum->text()));
        MxCrypto->SetOffSet2(TextBytes(ui_->SOffSetNum->text()));
        MxCrypto->SetOwner(TextBytes(ui_->OwnerName->text()));
        MxCrypto->SetPassword1(TextBytes(ui_->FirstPass->text()));
        MxCrypto->SetPassword2(TextBytes(ui_->SecondPass->text()));
    }

    const QString label =
        batch ? (action == 'c' ? QStringLiteral("Encoding %1 files") : QStringLiteral("Decoding %1 files"))
                    .arg(batch_.size())
              : (action == 'c' ? QStringLiteral("Encoding %1") : QStringLiteral("Decoding %1")).arg(work.front().name);
    veilbox::BatchReport report;
    {
        ui::TCommandRun run(MxCrypto, action, label, this, runHooks_);
        if (anyStrong) {
            run.SetStrong(strongEncode, keyed ? age::SecretBytes() : SecretUtf8(passphrase));
            // A decode tries the identities; an encode uses them only beside
            // recipients, as the user's own keys.
            if (keyed || !strongEncode)
                run.SetKeys(keyed ? keys_.Recipients() : std::vector<age::RecipientPtr>(), keys_.Identities());
        }
        run.SetAgreed(agreedOutput, agreedBackup);
        currentRun_ = &run;
        const auto forget = qScopeGuard([this] { currentRun_ = nullptr; });
        report = run.Exec(work, batch);
    }
    bool cancelled = report.cancelled;
    for (const veilbox::RunResult& r : report.results) cancelled = cancelled || r.outcome == veilbox::Outcome::Cancelled;
    // One file whose directory could not be opened ran nothing: its
    // directory is not read again (that would fail the same way).
    const bool ran = batch || report.results.empty() ||
                     report.results.front().outcome != veilbox::Outcome::DirectoryUnusable;
    try {
        if (batch) {
            // The batch goes on as what it has become: each file done is its
            // output now, beside it; a file kept or failed stays as it is.
            QStringList next;
            for (std::size_t i = 0; i < static_cast<std::size_t>(batch_.size()); ++i) {
                QString item = batch_[static_cast<int>(i)];
                if (i < report.results.size() && report.results[i].outcome == veilbox::Outcome::Done)
                    item = QFileInfo(item).absolutePath() + QLatin1Char('/') +
                           QFile::decodeName(QByteArray::fromStdString(report.results[i].output));
                if (QFileInfo(item).isFile()) next << item;
            }
            ui_->FileListBox->refresh();
            batch_ = next;
            if (batch_.isEmpty())
                EndWork();
            else
                ShowBatchStatus();
        } else if (ran && (folderLock || folderRestore)) {
            // A folder went or came: the directory list reads it again (and
            // has the file list read it too). A folder locked is the work
            // no more.
            if (folderLock && !QFileInfo(folder_).isDir()) EndWork();
            ui_->DirectoryListBox->setDirectory(work.front().directory);
        } else if (ran) {
            ui_->FileListBox->refresh();
        }
    } catch (...) {
        FinishPendingExit(cancelled);
        throw;
    }
    FinishPendingExit(cancelled);
}

void TMainForm::SpeedButton1Click()
{
    RunCommand('c');
}

void TMainForm::SpeedButton2Click()
{
    RunCommand('d');
}

void TMainForm::Label3DblClick()
{
    if (!ui_->BackupYN->isChecked()) return;
    QString directory;
    if (SelectDirectory(QStringLiteral("Select Directory"), ShownDirectory(), directory, this))
        ui_->BckDirectory->setText(directory);
}

void TMainForm::CheckSecurityClick()
{
    MxCrypto->SetSecurity(ui_->CheckSecurity->isChecked());
}

void TMainForm::cbEnhancedClick()
{
    MxCrypto->SetEhnanced(ui_->cbEnhanced->isChecked());
}

void TMainForm::cbStrongClick()
{
    // Strong runs take the two parts as one passphrase and nothing else the
    // layered format needs.
    const bool strong = ui_->cbStrong->isChecked();
    for (QLineEdit* box : {ui_->FirstPass, ui_->SecondPass})
        box->setMaxLength(strong ? ui::kStrongPartLength : static_cast<int>(TMxCrypto::MaxKeyLength));
    for (QWidget* w : std::initializer_list<QWidget*>{ui_->SOffSetNum, ui_->OffSetNum, ui_->OwnerName, ui_->cbEnhanced,
                                                      ui_->Label7, ui_->Label8, ui_->Label2, ui_->Label13})
        w->setEnabled(!strong);
    ui_->KeysButton->setEnabled(strong);
    if (!SelectedPath().isEmpty() || !folder_.isEmpty()) ui_->OuterFileName->setText(ProposedOutputName());
}

void TMainForm::Label1DblClick()
{
    if (!FirmaForm) return;
    FirmaForm->show();
    FirmaForm->raise();
    FirmaForm->activateWindow();
}

void TMainForm::SpeedButton3Click()
{
    frmAbout = new TfrmAbout(nullptr);
    frmAbout->exec();
}

void TMainForm::KeysButtonClick()
{
    TKeysForm form(keys_, this);
    form.exec();
}
