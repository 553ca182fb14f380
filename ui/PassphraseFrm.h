#pragma once
// The confirmation a strong encode asks for: the passphrase typed once more,
// since a typo would lock the file for good. It shows how long the
// passphrase would hold, and asks once more before a weak one is used.
#include <QDialog>

class QCheckBox;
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
    // expected: the passphrase the window holds, compared with the text
    // typed; a text that differs is no reason to warn of its strength.
    explicit TPassphraseForm(QWidget* parent = nullptr, const QString* expected = nullptr);

    QLineEdit* Passphrase() const { return passphrase_; }
    QCheckBox* Show() const { return show_; }
    QLabel* Strength() const { return strength_; }
    QDialogButtonBox* Buttons() const { return buttons_; }

    enum class Answer { Same, Different, Cancelled };
    // Asks modally; Same when the text typed is expected, character for
    // character.
    static Answer Confirm(const QString& expected, QWidget* parent);

    void accept() override;

private:
    void ShowStrength();

    const QString* expected_;
    QLabel* label_;
    QLineEdit* passphrase_;
    QCheckBox* show_;
    QLabel* strength_;
    QDialogButtonBox* buttons_;
    // The weak passphrase the user was warned of: OK again uses it.
    bool warned_ = false;
};
