/*
 * Builds the program's message boxes and sends its own requests through ShowBox(), which lets an
 * installed hook answer or else runs a real box modally. The hook and the question owner are
 * process-wide slots, and each setter hands back the previous value so that its caller can restore
 * it. Guarded() and the engine's information handler end in the same path.
 */
#include "Boxes.h"

#include <QApplication>

#include <exception>
#include <memory>
#include <utility>

#include "platform/Information.h"
#include "Texts.h"

namespace ui {
namespace {

BoxHook& CurrentHook()
{
    static BoxHook hook;
    return hook;
}

QuestionOwner& CurrentOwner()
{
    static QuestionOwner owner;
    return owner;
}

}  // namespace

BoxHook SetBoxHook(BoxHook hook)
{
    return std::exchange(CurrentHook(), std::move(hook));
}

QMessageBox::StandardButton ShowBox(const BoxRequest& request)
{
    // The hook answers before QuestionParent() is called, so a hooked request neither builds a
    // widget nor brings up a run's dialog.
    if (CurrentHook()) return CurrentHook()(request);
    // The box has a parent, yet is deleted here once answered instead of lingering until the
    // parent goes.
    std::unique_ptr<QMessageBox> box(MakeBox(request, QuestionParent()));
    return static_cast<QMessageBox::StandardButton>(box->exec());
}

QuestionOwner SetQuestionOwner(QuestionOwner owner)
{
    return std::exchange(CurrentOwner(), std::move(owner));
}

QWidget* QuestionParent()
{
    return CurrentOwner() ? CurrentOwner()() : QApplication::activeWindow();
}

QMessageBox* MakeBox(const BoxRequest& request, QWidget* parent)
{
    auto* box = new QMessageBox(request.icon, request.caption, request.text, request.buttons, parent);
    box->setWindowModality(Qt::ApplicationModal);
    if (request.defaultButton != QMessageBox::NoButton) box->setDefaultButton(request.defaultButton);
    return box;
}

void ShowInformationBox(const QString& text)
{
    ShowBox({QMessageBox::Information, QStringLiteral("Information"), text, QMessageBox::Ok});
}

void ShowErrorBox(const QString& text)
{
    ShowBox({QMessageBox::Critical, QString::fromUtf8(kApplicationTitle), text, QMessageBox::Ok});
}

bool AskYesNo(const QString& text, QMessageBox::StandardButton defaultButton)
{
    // Only Yes counts as consent: closing the box with Escape answers No.
    return ShowBox({QMessageBox::Question, QString::fromUtf8(kApplicationTitle), text,
                    QMessageBox::Yes | QMessageBox::No, defaultButton}) == QMessageBox::Yes;
}

void InstallInformationBox()
{
    // The engine's texts are 8-bit strings; its messages are plain ASCII.
    platform::SetInformationHandler([](const std::string& text) { ShowInformationBox(QString::fromLocal8Bit(text)); });
}

void Guarded(const std::function<void()>& handler)
{
    try {
        handler();
    } catch (const std::exception& e) {
        // EInOutError carries its standard text in what().
        ShowErrorBox(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        ShowErrorBox(QStringLiteral("Unknown error"));
    }
}

}  // namespace ui
