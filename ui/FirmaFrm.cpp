#include "FirmaFrm.h"

#include "Boxes.h"
#include "MainUnit.h"
#include "ui_FirmaFrm.h"

TFirmaForm* FirmaForm = nullptr;

TFirmaForm::TFirmaForm(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint), ui_(std::make_unique<Ui::TFirmaForm>())
{
    ui_->setupUi(this);
    move(382, 206);
    connect(ui_->BitBtn1, &QPushButton::clicked, this, [this] { ui::Guarded([this] { BitBtn1Click(); }); });
}

TFirmaForm::~TFirmaForm()
{
    if (FirmaForm == this) FirmaForm = nullptr;
}

void TFirmaForm::BitBtn1Click()
{
    // The setter refuses any length but 5 with its own message; the dialog
    // closes either way and keeps what the user typed.
    if (MainForm) MainForm->MxCrypto->SetSignature(ui_->eSignature->text().toLatin1().toStdString());
    close();
}
