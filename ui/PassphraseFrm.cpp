#include "PassphraseFrm.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "Texts.h"
#include "age/Secret.h"
#include "engine/Strength.h"

namespace {

// The estimate for the text of a box; the UTF-8 copy made for it is wiped.
veilbox::PassphraseStrength StrengthOf(const QString& text)
{
    QByteArray bytes = text.toUtf8();
    const veilbox::PassphraseStrength s = veilbox::EstimateStrength(std::string_view(bytes.data(), bytes.size()));
    age::Wipe(bytes.data(), static_cast<std::size_t>(bytes.size()));
    return s;
}

}  // namespace

TPassphraseForm::TPassphraseForm(QWidget* parent, const QString* expected)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      expected_(expected)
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
    // Off at the start: someone may be looking over the user's shoulder.
    show_ = new QCheckBox(QStringLiteral("Show"), this);
    show_->setObjectName(QStringLiteral("Show"));
    connect(show_, &QCheckBox::toggled, this, [this](bool on) {
        passphrase_->setEchoMode(on ? QLineEdit::Normal : QLineEdit::Password);
    });
    strength_ = new QLabel(this);
    strength_->setObjectName(QStringLiteral("Strength"));
    strength_->setWordWrap(true);
    connect(passphrase_, &QLineEdit::textChanged, this, [this] {
        // A changed text is a new choice: a weak one is warned of again.
        warned_ = false;
        ShowStrength();
    });
    buttons_ = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons_, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons_, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(label_);
    auto* box = new QHBoxLayout;
    box->addWidget(passphrase_, 1);
    box->addWidget(show_);
    layout->addLayout(box);
    layout->addWidget(strength_);
    layout->addWidget(buttons_);
    setFixedWidth(360);
    passphrase_->setFocus();
}

void TPassphraseForm::ShowStrength()
{
    const QString text = passphrase_->text();
    strength_->setText(text.isEmpty() ? QString()
                                      : QString::fromStdString(veilbox::DescribeStrength(StrengthOf(text))));
}

void TPassphraseForm::accept()
{
    const QString text = passphrase_->text();
    // A text that is not the passphrase is refused by the caller anyway.
    const bool same = !expected_ || text == *expected_;
    if (same && !warned_ && !text.isEmpty()) {
        const veilbox::PassphraseStrength s = StrengthOf(text);
        if (s.weak) {
            // Allowed, but only once the user has read why it is not wise.
            warned_ = true;
            strength_->setText(ui::WeakPassphraseWarning(QString::fromStdString(veilbox::DescribeStrength(s))));
            return;
        }
    }
    QDialog::accept();
}

TPassphraseForm::Answer TPassphraseForm::Confirm(const QString& expected, QWidget* parent)
{
    TPassphraseForm form(parent, &expected);
    if (form.exec() != QDialog::Accepted) return Answer::Cancelled;
    const bool same = form.passphrase_->text() == expected;
    // The typed copy goes with the dialog; no need to keep it longer.
    form.passphrase_->clear();
    return same ? Answer::Same : Answer::Different;
}
