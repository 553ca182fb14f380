/*
 * Draws a bevelled panel, fits labels to their text and drags a bar between two widgets. Panel
 * setters store a value and ask for a repaint, and paintEvent works from those fields alone. Label
 * changes pass through fit(), which sets the size and tooltip; isElided() then compares that size
 * with the text's natural width, and painting follows its answer. Splitter mouse events become
 * pixel offsets for moveBy(), which resizes both neighbours.
 */
#include "Controls.h"

#include <QCheckBox>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>

TPanel::TPanel(QWidget* parent) : QFrame(parent) {}

void TPanel::setBevelInnerLowered(bool on)
{
    innerLowered_ = on;
    update();
}

void TPanel::setBevelWidth(int width)
{
    bevelWidth_ = width < 1 ? 1 : width;
    update();
}

void TPanel::setCaption(const QString& text)
{
    caption_ = text;
    update();
}

void TPanel::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const QPalette& pal = palette();
    const QColor light = pal.color(QPalette::Light);
    const QColor dark = pal.color(QPalette::Dark);
    QRect r = rect();

    // One bevel: top and left edges in one colour, bottom and right in the
    // other, bevelWidth pixels thick.
    auto bevel = [&](const QColor& topLeft, const QColor& bottomRight) {
        for (int i = 0; i < bevelWidth_; ++i) {
            p.setPen(topLeft);
            p.drawLine(r.left(), r.top(), r.right(), r.top());
            p.drawLine(r.left(), r.top(), r.left(), r.bottom());
            p.setPen(bottomRight);
            p.drawLine(r.left(), r.bottom(), r.right(), r.bottom());
            p.drawLine(r.right(), r.top(), r.right(), r.bottom());
            // r stays shrunk after the call, so a second bevel lands inside the first and the
            // caption centres in what is left: width 2 with both bevels takes 4 pixels from each
            // side.
            r.adjust(1, 1, -1, -1);
        }
    };
    bevel(light, dark);
    if (innerLowered_) bevel(dark, light);

    if (!caption_.isEmpty()) {
        p.setPen(pal.color(QPalette::WindowText));
        p.setFont(font());
        p.drawText(r, Qt::AlignCenter, caption_);
    }
}

TLabel::TLabel(QWidget* parent) : QLabel(parent) {}

void TLabel::setCaption(const QString& text)
{
    setText(text);
    fit();
    name();
}

void TLabel::setSpokenWhenEmpty(const QString& word)
{
    spokenWhenEmpty_ = word;
    name();
}

// Without a word set, the accessible name is left alone.
void TLabel::name()
{
    // Set on every change, so that a screen reader is told of it.
    if (!spokenWhenEmpty_.isEmpty()) setAccessibleName(text().isEmpty() ? spokenWhenEmpty_ : text());
}

void TLabel::fitAll(QWidget* root)
{
    for (TLabel* label : root->findChildren<TLabel*>()) label->fit();
}

void TLabel::setRoom(int width)
{
    room_ = width;
    fit();
}

void TLabel::fit()
{
    // Natural size first, so that a label cut earlier can grow or shrink with its new text; the
    // room then caps it. With room 100, a text needing 140 gets width 100 and its tooltip.
    adjustSize();
    if (room_ > 0 && width() > room_) resize(room_, height());
    setToolTip(isElided() ? text() : QString());
}

bool TLabel::isElided() const
{
    return room_ > 0 && sizeHint().width() > width();
}

void TLabel::paintEvent(QPaintEvent* event)
{
    if (!isElided()) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter p(this);
    const QRect r = contentsRect();
    const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, r.width());
    style()->drawItemText(&p, r, QStyle::visualAlignment(layoutDirection(), alignment()), palette(), isEnabled(),
                          shown, foregroundRole());
}

void TLabel::mouseReleaseEvent(QMouseEvent* event)
{
    QLabel::mouseReleaseEvent(event);
    auto* box = qobject_cast<QCheckBox*>(buddy());
    if (box && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) &&
        box->isEnabled()) {
        // click() does not move the focus, so it is set first.
        box->setFocus(Qt::MouseFocusReason);
        box->click();
    }
}

void TLabel::mouseDoubleClickEvent(QMouseEvent* event)
{
    QLabel::mouseDoubleClickEvent(event);
    emit doubleClicked();
}

TSplitter::TSplitter(QWidget* parent) : QWidget(parent)
{
    setCursor(Qt::SizeHorCursor);
    setFocusPolicy(Qt::NoFocus);
}

void TSplitter::setNeighbours(QWidget* left, QWidget* right)
{
    left_ = left;
    right_ = right;
}

void TSplitter::moveBy(int dx)
{
    if (!left_ || !right_ || dx == 0) return;
    const int leftWidth = left_->width();
    const int rightWidth = right_->width();
    // Cuts the step so that a side stops at the minimum: with minimum 30 and left width 100, dx
    // -90 becomes -70.
    if (leftWidth + dx < minSize_) dx = minSize_ - leftWidth;
    if (rightWidth - dx < minSize_) dx = rightWidth - minSize_;
    if (dx == 0) return;
    left_->resize(leftWidth + dx, left_->height());
    move(x() + dx, y());
    // Position and width change by opposite amounts, which keeps the right neighbour's far edge in
    // place.
    right_->setGeometry(right_->x() + dx, right_->y(), rightWidth - dx, right_->height());
}

void TSplitter::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        dragging_ = true;
        // Measured within the bar, as the move handler's positions are.
        pressX_ = event->position().toPoint().x();
    }
}

void TSplitter::mouseMoveEvent(QMouseEvent* event)
{
    // The bar moves under the pointer, so the offset within the bar stays
    // the one of the press.
    if (dragging_) moveBy(event->position().toPoint().x() - pressX_);
}

void TSplitter::mouseReleaseEvent(QMouseEvent*)
{
    dragging_ = false;
}
