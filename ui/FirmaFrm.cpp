#include "FirmaFrm.h"

#include <QKeyEvent>

#include "Boxes.h"
#include "MainUnit.h"
#include "Texts.h"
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
    // The setter refuses any length but 5 with its own message; a character
    // without a Latin-1 byte is refused here, never replaced. The dialog
    // closes either way and keeps what the user typed.
    const QString text = ui_->eSignature->text();
    bool latin1 = true;
    for (const QChar c : text) latin1 = latin1 && c.unicode() <= 0xFF;
    if (!latin1)
        ui::ShowInformationBox(ui::NotLatin1Text(QStringLiteral("the signature box")) +
                               QStringLiteral(" The signature was not changed."));
    else if (MainForm)
        MainForm->MxCrypto->SetSignature(text.toLatin1().toStdString());
    close();
}

void TFirmaForm::keyPressEvent(QKeyEvent* event)
{
    // Only the button closes the dialog: Escape would hide it without
    // passing the text on.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}
