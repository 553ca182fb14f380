#include "MainUnit.h"

#include <QCloseEvent>
#include <QFile>
#include <QShowEvent>

#include "AboutFrm.h"
#include "Boxes.h"
#include "DirChooser.h"
#include "FirmaFrm.h"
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

// Passwords, offsets and the owner are one byte per character, as the
// engine counts them.
std::string TextBytes(const QString& text)
{
    return text.toLatin1().toStdString();
}

// Everything after the last separator.
QString NamePart(const QString& path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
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

    const QString boxText = QString::fromLatin1(VEILBOX_DEFAULT_BOX_TEXT);
    for (QLineEdit* box : {ui_->FirstPass, ui_->SecondPass, ui_->SOffSetNum, ui_->OffSetNum}) box->setText(boxText);
    ui_->Panel9->setCaption(QString::fromUtf8(ui::kCreditLine));

    // The browsing controls, linked as the window expects: the lists start
    // on the process's current directory.
    ui_->Splitter1->setNeighbours(ui_->DirectoryListBox, ui_->FileListBox);
    ui_->DirectoryListBox->setFileList(ui_->FileListBox);
    ui_->FilterComboBox1->setFileList(ui_->FileListBox);
    ui_->DriveComboBox1->setDirList(ui_->DirectoryListBox);

    // Every handler runs guarded: an error ends the handler only.
    auto guard = [this](void (TMainForm::*handler)()) {
        return [this, handler] { ui::Guarded([this, handler] { (this->*handler)(); }); };
    };
    connect(ui_->DirectoryListBox, &TDirectoryListBox::changed, this, guard(&TMainForm::DirectoryListBoxChange));
    connect(ui_->FileListBox, &TFileListBox::fileClicked, this, guard(&TMainForm::FileListBoxClick));
    connect(ui_->BackupYN, &QCheckBox::toggled, this, guard(&TMainForm::BackupYNClick));
    connect(ui_->SpeedButton1, &QToolButton::clicked, this, guard(&TMainForm::SpeedButton1Click));
    connect(ui_->SpeedButton2, &QToolButton::clicked, this, guard(&TMainForm::SpeedButton2Click));
    connect(ui_->Label3, &TLabel::doubleClicked, this, guard(&TMainForm::Label3DblClick));
    connect(ui_->CheckSecurity, &QCheckBox::toggled, this, guard(&TMainForm::CheckSecurityClick));
    connect(ui_->cbEnhanced, &QCheckBox::toggled, this, guard(&TMainForm::cbEnhancedClick));
    connect(ui_->Label1, &TLabel::doubleClicked, this, guard(&TMainForm::Label1DblClick));
    connect(ui_->SpeedButton3, &QToolButton::clicked, this, guard(&TMainForm::SpeedButton3Click));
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
    FormClose();
    event->accept();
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
    ui_->OuterFileName->setText(NamePart(path) + QStringLiteral(".Crypto"));
    const FileState state = MxCrypto->ProbeFile(FileNameBytes(path));
    if (ui_->BackupYN->isChecked()) {
        ui_->BckFileName->setEnabled(true);
        ui_->BckDirectory->setEnabled(true);
        ui_->BckFileName->setText(NamePart(path) + QStringLiteral(".Backup"));
    }
    switch (state) {
    case stFree:
        ui_->FileStatus->setCaption(QStringLiteral("File Free"));
        SetEnhancedBox(false);
        ui_->FileOwner->setCaption(QString());
        break;
    case stLocked:
        ui_->FileStatus->setCaption(QStringLiteral("File Locked"));
        SetEnhancedBox(MxCrypto->Ehnanced());
        // May raise for a file too short to hold an owner; the owner shown
        // before then stays.
        ui_->FileOwner->setCaption(QString::fromLatin1(MxCrypto->ReadOwner(FileNameBytes(path))));
        break;
    case stDenied:
        ui_->FileStatus->setCaption(QStringLiteral("File access denied"));
        SetEnhancedBox(false);
        ui_->FileOwner->setCaption(QString());
        break;
    case stMissing:
        break;
    }
}

void TMainForm::SetEnhancedBox(bool checked)
{
    // toggled() fires only on a real change, and runs cbEnhancedClick.
    ui_->cbEnhanced->setChecked(checked);
}

void TMainForm::BackupYNClick()
{
    const bool on = ui_->BackupYN->isChecked();
    ui_->BckFileName->setEnabled(on);
    ui_->BckDirectory->setEnabled(on);
    if (on) {
        ui_->BckFileName->setText(NamePart(SelectedPath()) + QStringLiteral(".Backup"));
        ui_->BckDirectory->setText(ShownDirectory());
    } else {
        ui_->BckDirectory->setText(QString());
        ui_->BckFileName->setText(QStringLiteral("Backup Disabled"));
    }
}

void TMainForm::RunCommand(char action)
{
    if (ui_->BackupYN->isChecked()) {
        MxCrypto->SetBackup(true);
        MxCrypto->SetBackupDir(FileNameBytes(ui_->BckDirectory->text() + QLatin1Char('/')));
        MxCrypto->SetBackupFileName(FileNameBytes(ui_->BckFileName->text()));
    } else {
        MxCrypto->SetBackup(false);
    }
    MxCrypto->SetOffSet1(TextBytes(ui_->OffSetNum->text()));
    MxCrypto->SetOffSet2(TextBytes(ui_->SOffSetNum->text()));
    MxCrypto->SetFile_In(FileNameBytes(NamePart(SelectedPath())));
    MxCrypto->SetFile_Out(FileNameBytes(ui_->OuterFileName->text()));
    MxCrypto->SetOwner(TextBytes(ui_->OwnerName->text()));
    MxCrypto->SetPassword1(TextBytes(ui_->FirstPass->text()));
    MxCrypto->SetPassword2(TextBytes(ui_->SecondPass->text()));
    MxCrypto->Execute(action);
    ui_->FileListBox->refresh();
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
