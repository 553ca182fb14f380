#pragma once
// The message boxes of the program, behind one replaceable hook so that a
// test can read every box and answer it instead of a user.
#include <QMessageBox>
#include <QString>

#include <functional>

namespace ui {

struct BoxRequest {
    QMessageBox::Icon icon;
    QString caption;
    QString text;
    QMessageBox::StandardButtons buttons;
    // The button that Enter presses; NoButton leaves the choice to Qt.
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
};

// Returns the button that closed the box.
using BoxHook = std::function<QMessageBox::StandardButton(const BoxRequest&)>;

// Installs a hook and returns the one it replaces; an empty hook restores
// the real modal boxes.
BoxHook SetBoxHook(BoxHook hook);

// Shows a modal box (or hands it to the hook) and returns the answer.
QMessageBox::StandardButton ShowBox(const BoxRequest& request);

// The window a box or question opens over while a run is under way: the
// run's progress dialog, which it shows at once if it was still waiting.
using QuestionOwner = std::function<QWidget*()>;
// Installs one for a run's time and returns the one it replaces; empty
// after the run.
QuestionOwner SetQuestionOwner(QuestionOwner owner);
// The parent of a box or question now: the run's dialog during a run, the
// active window otherwise. A question under the main window is covered,
// keyboard and all, when the run's window-modal dialog comes up after it;
// over that dialog it stays on top and keeps the keyboard.
QWidget* QuestionParent();

// The information box: caption "Information", information icon, OK.
void ShowInformationBox(const QString& text);
// The error box for an error that escaped a handler: the application's
// title as caption, a stop icon, OK.
void ShowErrorBox(const QString& text);
// A Yes/No question with the application's title as caption; true for Yes.
bool AskYesNo(const QString& text, QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);

// The real box for a request, not yet shown (ShowBox runs it modally; the
// screenshot tool shows it without waiting).
QMessageBox* MakeBox(const BoxRequest& request, QWidget* parent);

// Routes the engine's information messages to the information box.
void InstallInformationBox();

// Runs an event handler; an error that escapes it ends the handler only and
// is shown in the error box.
void Guarded(const std::function<void()>& handler);

}  // namespace ui
