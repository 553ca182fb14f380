#include "PassphraseFrm.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "Texts.h"

TPassphraseForm::TPassphraseForm(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
{
    setWindowTitle(QString::fromLatin1(ui::kApplicationTitle));
    label_ = new QLabel(QStringLiteral("Type the passphrase again: the First Part followed by the Second Part."), this);
    label_->setWordWrap(true);
    passphrase_ = new QLineEdit(this);
    passphrase_->setObjectName(QStringLiteral("Passphrase"));
    passphrase_->setAccessibleName(QStringLiteral("Passphrase again"));
    passphrase_->setEchoMode(QLineEdit::Password);
    // Masked as the password boxes are.
    passphrase_->setStyleSheet(QStringLiteral("lineedit-password-character: 42;"));
    passphrase_->setMaxLength(2 * ui::kStrongPartLength);
    label_->setBuddy(passphrase_);
    buttons_ = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons_, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons_, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(label_);
    layout->addWidget(passphrase_);
    layout->addWidget(buttons_);
    setFixedWidth(320);
    passphrase_->setFocus();
}

TPassphraseForm::Answer TPassphraseForm::Confirm(const QString& expected, QWidget* parent)
{
    TPassphraseForm form(parent);
    if (form.exec() != QDialog::Accepted) return Answer::Cancelled;
    const bool same = form.passphrase_->text() == expected;
    // The typed copy goes with the dialog; no need to keep it longer.
    form.passphrase_->clear();
    return same ? Answer::Same : Answer::Different;
}
