#pragma once
// The confirmation a strong encode asks for: the passphrase typed once more,
// since a typo would lock the file for good.
#include <QDialog>

class QLineEdit;
class QLabel;
class QDialogButtonBox;

namespace ui {
// The most characters a password box takes when Strong is ticked: each box
// holds one part of the passphrase.
inline constexpr int kStrongPartLength = 128;
}  // namespace ui

class TPassphraseForm : public QDialog {
    Q_OBJECT
public:
    explicit TPassphraseForm(QWidget* parent = nullptr);

    QLineEdit* Passphrase() const { return passphrase_; }
    QDialogButtonBox* Buttons() const { return buttons_; }

    enum class Answer { Same, Different, Cancelled };
    // Asks modally; Same when the text typed is expected, character for
    // character.
    static Answer Confirm(const QString& expected, QWidget* parent);

private:
    QLabel* label_;
    QLineEdit* passphrase_;
    QDialogButtonBox* buttons_;
};
