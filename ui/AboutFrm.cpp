/*
 * Fills the dialog with the program's icon and text lines, and routes both the close event and the
 * finished signal to FormClose, which arranges for the dialog to be freed.
 */
#include "AboutFrm.h"

#include <QCloseEvent>

#include "AppIcon.h"
#include "Boxes.h"
#include "Controls.h"
#include "Texts.h"
#include "ui_AboutFrm.h"

QPointer<TfrmAbout> frmAbout;

TfrmAbout::TfrmAbout(QWidget* parent) : QDialog(parent), ui_(std::make_unique<Ui::TfrmAbout>())
{
    ui_->setupUi(this);
    move(217, 203);
    ui_->Image1->setPixmap(ui::AppIconPixmap());
    ui_->Label5->setText(QString::fromUtf8(ui::kEditionLine));
    ui_->Label6->setText(QString::fromUtf8(ui::kCreditLine));
    ui_->Label7->setText(QString::fromUtf8(ui::kContactLine));
    TLabel::fitAll(this);
    connect(ui_->Button1, &QPushButton::clicked, this, [this] { ui::Guarded([this] { Button1Click(); }); });
    // Closing by Escape ends the dialog without a close event; it is freed
    // all the same.
    connect(this, &QDialog::finished, this, [this] { FormClose(); });
}

TfrmAbout::~TfrmAbout() = default;

void TfrmAbout::Button1Click()
{
    close();
}

void TfrmAbout::FormClose()
{
    setAttribute(Qt::WA_DeleteOnClose);
    // During a close event the dialog is still visible, and Qt frees it by the attribute. After
    // Escape it is already hidden, so only deleteLater frees it.
    if (!isVisible()) deleteLater();
}

void TfrmAbout::closeEvent(QCloseEvent* event)
{
    FormClose();
    event->accept();
}
