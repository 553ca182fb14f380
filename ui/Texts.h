#pragma once
// Texts of our own that more than one window shows.

#include <QString>
#include <QStringList>

namespace ui {

// The maker's credit line: the main window's bottom strip and the About box.
inline constexpr const char* kCreditLine = "Veilbox developers, 2026";
// The edition line of the About box.
inline constexpr const char* kEditionLine = "Veilbox Community Edition";
// How to reach the maker, for the About box.
inline constexpr const char* kContactLine = "Contact: Veilbox issue tracker";
// What a screen reader hears for a status value that shows nothing (the
// owner of a free file, the status before any selection).
inline constexpr const char* kNothingShown = "none";
// The application's title: task-bar text and error-box caption.
inline constexpr const char* kApplicationTitle = "Veilbox";
// The desktop id: the installed desktop entry, icon and metainfo carry it.
inline constexpr const char* kDesktopId = "org.veilbox.Veilbox";

// A box holds a character a locked file cannot store; name the box, for
// example "the \"Owner:\" box".
inline QString NotLatin1Text(const QString& box)
{
    QString text = box;
    if (!text.isEmpty()) text[0] = text[0].toUpper();
    return text + QStringLiteral(" holds a character that is not Latin-1 (ISO 8859-1): a locked file stores "
                                 "one byte a character, so it would not be kept. Replace it.");
}

// The passphrase dialog's second word on a weak passphrase; strength is its
// strength line ("weak — guessed in minutes").
inline QString WeakPassphraseWarning(const QString& strength)
{
    return strength + QStringLiteral(": someone who has the locked file could find this passphrase. "
                                     "Choose OK again to use it anyway, or type a longer one.");
}

// The caption of the main window's button that opens the Keys dialog.
inline const QString kKeysCaption = QStringLiteral("Keys\u2026");

// The texts of the Keys dialog and the strong runs that use its keys. The
// age library's messages follow a subject ("is not a public key ...") or
// start with a line ("line 3 is ..."), as the command line shows them.
inline QString Capitalised(QString text)
{
    if (!text.isEmpty()) text[0] = text[0].toUpper();
    return text;
}
// A key file as messages name it: "the identity file \"/home/me/key.txt\"".
inline QString KeyFileName(const QString& role, const QString& path)
{
    return QStringLiteral("the %1 \"%2\"").arg(role, path);
}
// A key file that cannot be read, or whose keys cannot be used: why either
// follows the file as a subject ("is a damaged age file") or stands apart
// ("line 2 is ...").
inline QString KeyFileRefused(const QString& file, const QString& why)
{
    const bool predicate = why.startsWith(QStringLiteral("is ")) || why.startsWith(QStringLiteral("holds ")) ||
                           why.startsWith(QStringLiteral("cannot "));
    return Capitalised(file) + (predicate ? QStringLiteral(" ") : QStringLiteral(": ")) + why +
           QStringLiteral(". Nothing was added.");
}
// A key file that is no regular file (kind: "a named pipe", "a directory").
inline QString KeyFileNotRegular(const QString& file, const QString& kind)
{
    return Capitalised(file) + QStringLiteral(" is ") + kind + QStringLiteral(", not a regular file. Nothing was added.");
}
// The keys of a recipients file that were left out (notes), the others added.
inline QString KeysSkipped(const QString& file, const QStringList& notes)
{
    return Capitalised(file) + QStringLiteral(": ") + notes.join(QStringLiteral("; ")) +
           QStringLiteral(". The other keys were added.");
}
// An identity file that other users can read: it was added all the same.
inline QString IdentityFileExposed(const QString& file)
{
    return Capitalised(file) + QStringLiteral(" is readable by other users (chmod 600 it). It was added.");
}
// A recipient pasted that is not one; a secret key is not repeated.
inline QString PastedRecipientRefused(const QString& text, const QString& why)
{
    return QStringLiteral("The recipient \"%1\" ").arg(text) + why + QStringLiteral(". Nothing was added.");
}
inline QString PastedLinesRefused(const QString& why)
{
    return QStringLiteral("The lines pasted: ") + why + QStringLiteral(". Nothing was added.");
}
inline const QString kPastedSecretKey =
    QStringLiteral("The text pasted is a secret key, not a public key (a recipient): add its file under Identities "
                   "instead. Nothing was added.");
// A strong encode for recipients refused before it starts.
inline QString KeysRefused(const QString& why)
{
    return Capitalised(why) + QStringLiteral(". Nothing was done.");
}
// An encode for recipients alone keeps its input (the user may not be able
// to open the output); what the window says instead of the command line's
// advice.
inline QString KeptForOthersText(const QString& input)
{
    return QStringLiteral("The file was locked for the recipients, and the input file \"%1\" was kept: none of "
                          "them is known to be yours. Add one of your identity files under \"Keys\u2026\" to have "
                          "the input removed.")
        .arg(input);
}

// The passphrase dialog of a locked key or of a protected identity file, in
// the command line's words.
inline QString KeyPassphrasePrompt(const QString& file, bool identityFile)
{
    return (identityFile ? QStringLiteral("Enter passphrase for identity file \"%1\":")
                         : QStringLiteral("Enter passphrase for \"%1\":"))
        .arg(file);
}

}  // namespace ui
