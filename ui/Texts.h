#pragma once
// Texts of our own that more than one window shows.

#include <QString>

namespace ui {

// The maker's credit line: the main window's bottom strip and the About box.
inline constexpr const char* kCreditLine = "Veilbox developers, 2026";
// The edition line of the About box.
inline constexpr const char* kEditionLine = "Veilbox Community Edition";
// How to reach the maker, for the About box.
inline constexpr const char* kContactLine = "Contact: Veilbox issue tracker";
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

}  // namespace ui
