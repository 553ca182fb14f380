#pragma once
// The Keys dialog: the recipients a strong encode locks for and the
// identity files a strong decode tries, kept for the session; and the
// dialog that asks for the passphrase of a locked key when a run needs it.
#include <QDialog>

#include "age/Secret.h"

class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;

namespace ui {
class TKeyRing;
}

namespace Ui {
// The dialog's parts, by the names tests and the screenshot tool use.
struct TKeysForm {
    QTreeWidget* RecipientList = nullptr;  // columns: kind, key, comment
    QLineEdit* RecipientLine = nullptr;    // a recipient pasted
    QPushButton* AddRecipient = nullptr;   // adds the line
    QPushButton* AddRecipientFile = nullptr;
    QPushButton* RemoveRecipient = nullptr;
    QTreeWidget* IdentityList = nullptr;  // columns: kind, file
    QPushButton* AddIdentityFile = nullptr;
    QPushButton* RemoveIdentity = nullptr;
    QPushButton* CloseButton = nullptr;
};
}  // namespace Ui

class TKeysForm : public QDialog {
    Q_OBJECT
public:
    TKeysForm(ui::TKeyRing& keys, QWidget* parent = nullptr);
    ~TKeysForm() override;

    Ui::TKeysForm* ui() { return &ui_; }

    // Event handlers.
    void AddRecipientClick();
    void AddRecipientFileClick();
    void RemoveRecipientClick();
    void AddIdentityFileClick();
    void RemoveIdentityClick();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Shows the ring's keys again, selecting row of list when given.
    void Fill();
    void UpdateButtons();

    ui::TKeyRing& keys_;
    Ui::TKeysForm ui_;
};

// Asks for the passphrase of one key or identity file.
class TKeyPassphraseForm : public QDialog {
    Q_OBJECT
public:
    TKeyPassphraseForm(const QString& prompt, QWidget* parent = nullptr);
    ~TKeyPassphraseForm() override;

    QLabel* Prompt() const { return prompt_; }
    QLineEdit* Passphrase() const { return passphrase_; }
    QDialogButtonBox* Buttons() const { return buttons_; }
    // Moves the passphrase typed (UTF-8) into passphrase and clears the box;
    // false when it is empty.
    bool Take(age::SecretBytes& passphrase);

private:
    QLabel* prompt_;
    QLineEdit* passphrase_;
    QDialogButtonBox* buttons_;
};
