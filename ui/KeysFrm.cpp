/*
 * Builds two dialogs in code: one edits a ui::TKeyRing the caller owns, the other asks for one
 * passphrase. In the keys dialog a click, Enter or Delete goes through ui::Guarded to a handler,
 * which changes the ring and then calls Fill to rebuild both lists; Fill ends in UpdateButtons.
 * The lists hold no state of their own: row i of a list is entry i of the ring, and the remove
 * handlers rely on that. The passphrase dialog is run by ui::AskKeyPassphrase, which calls Take
 * only after the dialog was accepted.
 */
#include "KeysFrm.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

#include "Boxes.h"
#include "KeyRing.h"
#include "Texts.h"
#include "age/KeyKinds.h"

namespace {

// A key's text in the list: long keys shortened in the middle, whole in
// the tooltip.
QString Shortened(const QString& key)
{
    // The head, one ellipsis and the tail make 29 characters, so a key of up to 29 is shown whole:
    // shortening it would save nothing. A key of 30 loses its two middle characters to the
    // ellipsis and comes out at 29.
    constexpr int kHead = 20, kTail = 8;
    if (key.size() <= kHead + kTail + 1) return key;
    return key.left(kHead) + QStringLiteral("\u2026") + key.right(kTail);
}

// The parent owns the list and deletes it, so the pointers kept in ui_ are never freed here. The
// accessible name is what a screen reader announces.
QTreeWidget* MakeList(QWidget* parent, const QString& name, const QString& accessible, const QStringList& columns)
{
    auto* list = new QTreeWidget(parent);
    list->setObjectName(name);
    list->setAccessibleName(accessible);
    list->setColumnCount(columns.size());
    list->setHeaderLabels(columns);
    list->setRootIsDecorated(false);
    list->setUniformRowHeights(true);
    // The remove handlers act on the first selected item alone, so a selection of several rows
    // would be removed only in part.
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setAllColumnsShowFocus(true);
    // The last column takes the width left over, which is why Fill fits only the columns before
    // it.
    list->header()->setStretchLastSection(true);
    return list;
}

// Qt makes a push button in a dialog auto-default unless told otherwise. Enter in RecipientLine
// already runs AddRecipientClick, and an auto-default button would be clicked by the same key
// press.
QPushButton* MakeButton(QWidget* parent, const QString& name, const QString& text)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(name);
    // Enter in a box never presses a button that is not the one it is for.
    button->setAutoDefault(false);
    return button;
}

}  // namespace

// The ring is held by reference and must outlive the dialog. Every change reaches it at once, so
// there is nothing to apply or undo when the dialog closes.
TKeysForm::TKeysForm(ui::TKeyRing& keys, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      keys_(keys)
{
    setObjectName(QStringLiteral("KeysForm"));
    setWindowTitle(QStringLiteral("Keys"));

    // The letter after each ampersand is an Alt shortcut, and a label passes its own on to its
    // buddy. The letters must stay distinct within the dialog, hence the mid-word ones: R, P, A, F
    // and M above, I, Y, V and C below.
    auto* recipientsLabel = new QLabel(QStringLiteral("&Recipients (an encode locks for them instead of the "
                                                      "passphrase):"),
                                       this);
    ui_.RecipientList = MakeList(this, QStringLiteral("RecipientList"), QStringLiteral("Recipients"),
                                 {QStringLiteral("Kind"), QStringLiteral("Key"), QStringLiteral("Comment")});
    recipientsLabel->setBuddy(ui_.RecipientList);
    auto* pasteLabel = new QLabel(QStringLiteral("&Paste a recipient:"), this);
    ui_.RecipientLine = new QLineEdit(this);
    ui_.RecipientLine->setObjectName(QStringLiteral("RecipientLine"));
    ui_.RecipientLine->setAccessibleName(QStringLiteral("Paste a recipient"));
    // The kinds' shapes, with an ellipsis for their "...".
    ui_.RecipientLine->setPlaceholderText(
        QString::fromStdString(age::RecipientShapes(true)).replace(QStringLiteral("..."), QStringLiteral("\u2026")));
    pasteLabel->setBuddy(ui_.RecipientLine);
    ui_.AddRecipient = MakeButton(this, QStringLiteral("AddRecipient"), QStringLiteral("&Add"));
    ui_.AddRecipient->setAccessibleName(QStringLiteral("Add the recipient pasted"));
    ui_.AddRecipientFile = MakeButton(this, QStringLiteral("AddRecipientFile"), QStringLiteral("Add &File\u2026"));
    ui_.AddRecipientFile->setAccessibleName(QStringLiteral("Add a recipients file"));
    ui_.RemoveRecipient = MakeButton(this, QStringLiteral("RemoveRecipient"), QStringLiteral("Re&move"));
    ui_.RemoveRecipient->setAccessibleName(QStringLiteral("Remove the recipient selected"));

    auto* identitiesLabel = new QLabel(QStringLiteral("&Identities (a decode tries them before the passphrase):"), this);
    ui_.IdentityList = MakeList(this, QStringLiteral("IdentityList"), QStringLiteral("Identities"),
                                {QStringLiteral("Kind"), QStringLiteral("File")});
    identitiesLabel->setBuddy(ui_.IdentityList);
    ui_.AddIdentityFile =
        MakeButton(this, QStringLiteral("AddIdentityFile"), QStringLiteral("Add Identit&y File\u2026"));
    ui_.AddIdentityFile->setAccessibleName(QStringLiteral("Add an identity file"));
    ui_.RemoveIdentity = MakeButton(this, QStringLiteral("RemoveIdentity"), QStringLiteral("Remo&ve"));
    ui_.RemoveIdentity->setAccessibleName(QStringLiteral("Remove the identity file selected"));
    ui_.CloseButton = MakeButton(this, QStringLiteral("CloseButton"), QStringLiteral("&Close"));

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(recipientsLabel);
    layout->addWidget(ui_.RecipientList);
    auto* paste = new QHBoxLayout;
    paste->addWidget(pasteLabel);
    paste->addWidget(ui_.RecipientLine, 1);
    paste->addWidget(ui_.AddRecipient);
    layout->addLayout(paste);
    auto* recipientButtons = new QHBoxLayout;
    recipientButtons->addWidget(ui_.AddRecipientFile);
    recipientButtons->addWidget(ui_.RemoveRecipient);
    recipientButtons->addStretch(1);
    layout->addLayout(recipientButtons);
    layout->addSpacing(8);
    layout->addWidget(identitiesLabel);
    layout->addWidget(ui_.IdentityList);
    auto* identityButtons = new QHBoxLayout;
    identityButtons->addWidget(ui_.AddIdentityFile);
    identityButtons->addWidget(ui_.RemoveIdentity);
    identityButtons->addStretch(1);
    identityButtons->addWidget(ui_.CloseButton);
    layout->addLayout(identityButtons);
    resize(560, 420);

    // Reading order.
    setTabOrder(ui_.RecipientList, ui_.RecipientLine);
    // Each call places its second widget right after its first, so the calls form a chain; a new
    // widget has to be linked in on both sides.
    setTabOrder(ui_.RecipientLine, ui_.AddRecipient);
    setTabOrder(ui_.AddRecipient, ui_.AddRecipientFile);
    setTabOrder(ui_.AddRecipientFile, ui_.RemoveRecipient);
    setTabOrder(ui_.RemoveRecipient, ui_.IdentityList);
    setTabOrder(ui_.IdentityList, ui_.AddIdentityFile);
    setTabOrder(ui_.AddIdentityFile, ui_.RemoveIdentity);
    setTabOrder(ui_.RemoveIdentity, ui_.CloseButton);

    // Turns a handler into a slot that runs it inside ui::Guarded. The handler pointer is captured
    // by value because the slot outlives this constructor.
    auto guard = [this](void (TKeysForm::*handler)()) {
        return [this, handler] { ui::Guarded([this, handler] { (this->*handler)(); }); };
    };
    connect(ui_.AddRecipient, &QPushButton::clicked, this, guard(&TKeysForm::AddRecipientClick));
    // Enter works even while the Add button is disabled, so AddRecipientClick checks for blank
    // text itself.
    connect(ui_.RecipientLine, &QLineEdit::returnPressed, this, guard(&TKeysForm::AddRecipientClick));
    connect(ui_.AddRecipientFile, &QPushButton::clicked, this, guard(&TKeysForm::AddRecipientFileClick));
    connect(ui_.RemoveRecipient, &QPushButton::clicked, this, guard(&TKeysForm::RemoveRecipientClick));
    connect(ui_.AddIdentityFile, &QPushButton::clicked, this, guard(&TKeysForm::AddIdentityFileClick));
    connect(ui_.RemoveIdentity, &QPushButton::clicked, this, guard(&TKeysForm::RemoveIdentityClick));
    connect(ui_.CloseButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(ui_.RecipientLine, &QLineEdit::textChanged, this, [this] { UpdateButtons(); });
    for (QTreeWidget* list : {ui_.RecipientList, ui_.IdentityList}) {
        connect(list, &QTreeWidget::itemSelectionChanged, this, [this] { UpdateButtons(); });
        // Delete removes the key selected.
        list->installEventFilter(this);
    }
    // Comes after all widgets exist, since UpdateButtons reads both lists and the line; it also
    // sets the buttons' first enabled state.
    Fill();
    ui_.RecipientLine->setFocus();
}

TKeysForm::~TKeysForm() = default;

// Only the two lists install this filter, so Delete in RecipientLine still edits text. On a list
// the key is consumed even when nothing is selected; the handler then simply returns.
bool TKeysForm::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete) {
        if (watched == ui_.RecipientList) ui::Guarded([this] { RemoveRecipientClick(); });
        if (watched == ui_.IdentityList) ui::Guarded([this] { RemoveIdentityClick(); });
        return watched == ui_.RecipientList || watched == ui_.IdentityList;
    }
    return QDialog::eventFilter(watched, event);
}

// Clearing a list deletes its items and loses the selection, so callers must not keep item
// pointers across this call and select a row again afterwards if they want one.
void TKeysForm::Fill()
{
    ui_.RecipientList->clear();
    for (const ui::TRecipientEntry& e : keys_.RecipientEntries()) {
        auto* item = new QTreeWidgetItem(ui_.RecipientList, {e.kind, Shortened(e.text), e.comment});
        item->setToolTip(1, e.text);
        if (!e.source.isEmpty()) item->setToolTip(0, QStringLiteral("From %1").arg(e.source));
    }
    ui_.IdentityList->clear();
    for (const ui::TIdentityEntry& e : keys_.IdentityEntries()) {
        auto* item = new QTreeWidgetItem(ui_.IdentityList, {e.kind, e.path});
        item->setToolTip(1, e.path);
    }
    // With three recipient columns this fits columns 0 and 1; with two identity columns, only
    // column 0.
    for (QTreeWidget* list : {ui_.RecipientList, ui_.IdentityList})
        for (int c = 0; c + 1 < list->columnCount(); ++c) list->resizeColumnToContents(c);
    UpdateButtons();
}

// Blanks alone leave Add disabled, the same test AddRecipientClick makes.
void TKeysForm::UpdateButtons()
{
    ui_.AddRecipient->setEnabled(!ui_.RecipientLine->text().trimmed().isEmpty());
    ui_.RemoveRecipient->setEnabled(!ui_.RecipientList->selectedItems().isEmpty());
    ui_.RemoveIdentity->setEnabled(!ui_.IdentityList->selectedItems().isEmpty());
}

void TKeysForm::AddRecipientClick()
{
    const QString text = ui_.RecipientLine->text();
    if (text.trimmed().isEmpty()) return;
    const QString refused = keys_.AddRecipientText(text);
    if (!refused.isEmpty()) {
        // A secret key pasted by mistake does not stay on the screen.
        if (refused == ui::kPastedSecretKey) ui_.RecipientLine->clear();
        // Any other refused text stays in the line to be corrected. The box is shown after the
        // clearing above, so a secret key is not visible behind it.
        ui::ShowInformationBox(refused);
        ui_.RecipientLine->setFocus();
        return;
    }
    ui_.RecipientLine->clear();
    Fill();
    // The ring appends, so a newly added key is in the last row.
    ui_.RecipientList->setCurrentItem(ui_.RecipientList->topLevelItem(ui_.RecipientList->topLevelItemCount() - 1));
}

void TKeysForm::AddRecipientFileClick()
{
    const QString path = ui::ChooseKeyFile(this, QStringLiteral("Add a Recipients File"));
    if (path.isEmpty()) return;
    QStringList notes;
    const QString refused = keys_.AddRecipientsFile(path, &notes);
    // The lists are refreshed before the boxes, so keys that were added already show while the
    // notes are read. A refusal left the ring unchanged and is shown alone.
    Fill();
    if (!refused.isEmpty()) notes = QStringList{refused};
    for (const QString& note : notes) ui::ShowInformationBox(note);
}

void TKeysForm::RemoveRecipientClick()
{
    const QList<QTreeWidgetItem*> selected = ui_.RecipientList->selectedItems();
    if (selected.isEmpty()) return;
    // The row must be taken before Fill, which deletes the selected item.
    const int row = ui_.RecipientList->indexOfTopLevelItem(selected.first());
    keys_.RemoveRecipient(row);
    Fill();
    const int count = ui_.RecipientList->topLevelItemCount();
    // Selects the row that moved up into the gap, or the new last one, so that Delete can be
    // pressed repeatedly. Removing row 2 of three leaves two rows and selects min(2, 1) = 1.
    if (count > 0) ui_.RecipientList->setCurrentItem(ui_.RecipientList->topLevelItem(std::min(row, count - 1)));
}

void TKeysForm::AddIdentityFileClick()
{
    const QString path = ui::ChooseKeyFile(this, QStringLiteral("Add an Identity File"));
    if (path.isEmpty()) return;
    QStringList notes;
    // A path already listed returns empty and adds no note, so choosing it again changes nothing
    // and shows no box.
    const QString refused = keys_.AddIdentityFile(path, &notes);
    Fill();
    if (!refused.isEmpty()) notes = QStringList{refused};
    for (const QString& note : notes) ui::ShowInformationBox(note);
}

void TKeysForm::RemoveIdentityClick()
{
    const QList<QTreeWidgetItem*> selected = ui_.IdentityList->selectedItems();
    if (selected.isEmpty()) return;
    const int row = ui_.IdentityList->indexOfTopLevelItem(selected.first());
    // One row stands for a whole file, so all the keys read from it go together.
    keys_.RemoveIdentity(row);
    Fill();
    const int count = ui_.IdentityList->topLevelItemCount();
    if (count > 0) ui_.IdentityList->setCurrentItem(ui_.IdentityList->topLevelItem(std::min(row, count - 1)));
}

// --- TKeyPassphraseForm --------------------------------------------------

TKeyPassphraseForm::TKeyPassphraseForm(const QString& prompt, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("KeyPassphraseForm"));
    setWindowTitle(QString::fromLatin1(ui::kApplicationTitle));
    prompt_ = new QLabel(prompt, this);
    // The prompt names a file, and a path that looked like markup would otherwise be rendered as
    // rich text.
    prompt_->setTextFormat(Qt::PlainText);
    prompt_->setWordWrap(true);
    passphrase_ = new QLineEdit(this);
    passphrase_->setObjectName(QStringLiteral("Passphrase"));
    passphrase_->setAccessibleName(QStringLiteral("Passphrase of the key"));
    passphrase_->setEchoMode(QLineEdit::Password);
    // 42 is the character code of the asterisk, shown in place of the style's own password
    // character.
    passphrase_->setStyleSheet(QStringLiteral("lineedit-password-character: 42;"));
    prompt_->setBuddy(passphrase_);
    buttons_ = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons_, &QDialogButtonBox::accepted, this, &QDialog::accept);
    // ui::StopKeyPassphrases closes the dialog through the same reject, so a cancelled run ends it
    // as the Cancel button does.
    connect(buttons_, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(prompt_);
    layout->addWidget(passphrase_);
    layout->addWidget(buttons_);
    setFixedWidth(360);
    passphrase_->setFocus();
}

TKeyPassphraseForm::~TKeyPassphraseForm()
{
    // Covers a cancelled dialog, where Take never ran. The line edit is a child widget, deleted
    // only after this body, so the pointer is still valid.
    passphrase_->clear();
}

// Hands the passphrase over as UTF-8 and empties the line, so a second call finds nothing. An
// empty passphrase returns false, which AskKeyPassphrase treats like a cancel.
bool TKeyPassphraseForm::Take(age::SecretBytes& passphrase)
{
    QByteArray utf8 = passphrase_->text().toUtf8();
    passphrase_->clear();
    passphrase.assign(utf8.begin(), utf8.end());
    // The array is an extra copy of the passphrase and has to be wiped before it is freed on
    // return.
    age::Wipe(utf8.data(), static_cast<std::size_t>(utf8.size()));
    return !passphrase.empty();
}
