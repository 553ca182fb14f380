#pragma once
// The keys the window's strong runs use besides the passphrase: recipients
// (public keys an encode locks for) and identity files (secret keys a decode
// tries first). They are kept for the session only, never written anywhere.
// Key files are read whole into wiping buffers; a key locked with a
// passphrase asks for it in a dialog only when a run needs it.
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "age/Keys.h"
#include "age/Secret.h"

class QWidget;

namespace ui {

// One recipient as the list shows it.
struct TRecipientEntry {
    age::RecipientPtr key;
    QString kind;     // "age X25519", "post-quantum", "SSH Ed25519", "SSH RSA"
    QString text;     // the key as a user writes it, without its comment
    QString comment;  // an SSH key's comment; empty for an age key
    QString source;   // the file it was read from; empty for a pasted line
};

// One identity file as the list shows it.
struct TIdentityEntry {
    QString path;
    QString kind;  // what it holds, e.g. "age X25519" or "protected identity file"
    std::vector<age::IdentityPtr> keys;
};

class TKeyRing {
public:
    // Each returns the message that says why nothing was added, naming the
    // file (and line); empty when the keys were added. notes: lines a
    // recipients file was read without (keys of a kind that cannot be
    // used), or an identity file that other users can read, to be shown.
    QString AddRecipientText(const QString& text);
    QString AddRecipientsFile(const QString& path, QStringList* notes = nullptr);
    QString AddIdentityFile(const QString& path, QStringList* notes = nullptr);
    void RemoveRecipient(int index);
    void RemoveIdentity(int index);

    const std::vector<TRecipientEntry>& RecipientEntries() const { return recipients_; }
    const std::vector<TIdentityEntry>& IdentityEntries() const { return identities_; }
    std::vector<age::RecipientPtr> Recipients() const;
    std::vector<age::IdentityPtr> Identities() const;

    // Before a strong encode for the recipients: the keys the file would be
    // locked for, the identities' own among them, must be able to share it
    // (a protected identity file is opened for its keys here, asking its
    // passphrase). The message that refuses the encode; empty when it may
    // go on.
    QString CheckEncode() const;

private:
    std::vector<TRecipientEntry> recipients_;
    std::vector<TIdentityEntry> identities_;
};

// Asks for the passphrase of a key or identity file (prompt names it) in a
// modal dialog over QuestionParent() on the UI thread, whichever thread asks: a run's thread
// waits for the answer. False when the user cancelled, or the run was
// cancelled meanwhile.
bool AskKeyPassphrase(const QString& prompt, age::SecretBytes& passphrase);
// A run being cancelled: an open passphrase dialog is closed as cancelled,
// and no other is shown (AskKeyPassphrase returns false at once) until
// AllowKeyPassphrases. UI thread only.
void StopKeyPassphrases();
void AllowKeyPassphrases();
// Whether a question was closed or refused since the last stop.
bool KeyPassphraseStopped();

// The file a "Add File..." button opens; empty when none was chosen.
// Tests replace the chooser; an empty hook restores the file dialog.
using KeyFileChooser = std::function<QString(QWidget* parent, const QString& caption)>;
void SetKeyFileChooserHook(KeyFileChooser hook);
QString ChooseKeyFile(QWidget* parent, const QString& caption);

}  // namespace ui
