#include "FirmaFrm.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QStyle>
#include <QTimer>

#include <algorithm>

#include "Boxes.h"
#include "MainUnit.h"
#include "Texts.h"
#include "ui_FirmaFrm.h"

TFirmaForm* FirmaForm = nullptr;

TFirmaForm::TFirmaForm(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint), ui_(std::make_unique<Ui::TFirmaForm>())
{
    ui_->setupUi(this);
    FitCaption();
    move(382, 206);
    // A quit closes every window and stops when one refuses: the dialog
    // lets a quit close it, and only a quit.
    qApp->installEventFilter(this);
    connect(ui_->BitBtn1, &QPushButton::clicked, this, [this] { ui::Guarded([this] { BitBtn1Click(); }); });
}

TFirmaForm::~TFirmaForm()
{
    if (FirmaForm == this) FirmaForm = nullptr;
}

void TFirmaForm::BitBtn1Click()
{
    // The setter refuses any length but 5 with its own message; a character
    // without a Latin-1 byte is refused here, never replaced. The dialog
    // closes either way and keeps what the user typed.
    const QString text = ui_->eSignature->text();
    bool latin1 = true;
    for (const QChar c : text) latin1 = latin1 && c.unicode() <= 0xFF;
    if (!latin1)
        ui::ShowInformationBox(ui::NotLatin1Text(QStringLiteral("the signature box")) +
                               QStringLiteral(" The signature was not changed."));
    else if (MainForm)
        MainForm->MxCrypto->SetSignature(text.toLatin1().toStdString());
    hide();
}

void TFirmaForm::FitCaption()
{
    // A window manager centres the caption between the buttons it draws,
    // as many as three on each side (menu, minimise, maximise, close), in
    // its own bold face: at the designed 205 pixels the caption showed cut.
    // The dialog takes the width the caption needs there; the row keeps its
    // design, the box widening and the button staying 3 pixels from the
    // right edge.
    QFont title = QFontDatabase::systemFont(QFontDatabase::TitleFont);
    title.setBold(true);
    const int button = std::max(28, style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, this));
    const int needed = QFontMetrics(title).horizontalAdvance(windowTitle()) + 2 * 3 * button;
    const int wide = std::max(width(), needed);
    setFixedSize(wide, height());
    const int grown = wide - ui_->BitBtn1->geometry().right() - 1 - 3;
    ui_->BitBtn1->move(ui_->BitBtn1->x() + grown, ui_->BitBtn1->y());
    ui_->eSignature->resize(ui_->eSignature->width() + grown, ui_->eSignature->height());
}

bool TFirmaForm::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == qApp && event->type() == QEvent::Quit) {
        quitting_ = true;
        // A quit that another window refused ends here.
        QTimer::singleShot(0, this, [this] { quitting_ = false; });
    }
    return QDialog::eventFilter(watched, event);
}

void TFirmaForm::closeEvent(QCloseEvent* event)
{
    // The close box does what Escape does: nothing. Hiding the dialog would
    // drop the typed signature unapplied while the box still shows it; the
    // button passes it on and closes.
    if (!quitting_) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void TFirmaForm::keyPressEvent(QKeyEvent* event)
{
    // Only the button closes the dialog: Escape would hide it without
    // passing the text on.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}
