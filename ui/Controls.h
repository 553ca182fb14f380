#pragma once
// Small standard controls the windows need that Qt does not offer as such:
// a bevelled panel with an optional centred caption, a label that reports
// double-clicks, and a splitter bar between two sibling controls.
#include <QFrame>
#include <QLabel>
#include <QPointer>

// A panel: a raised outer bevel, optionally a lowered inner bevel, and a
// caption drawn in its centre.
class TPanel : public QFrame {
    Q_OBJECT
    Q_PROPERTY(bool bevelInnerLowered READ bevelInnerLowered WRITE setBevelInnerLowered)
    Q_PROPERTY(int bevelWidth READ bevelWidth WRITE setBevelWidth)
    Q_PROPERTY(QString caption READ caption WRITE setCaption)
public:
    explicit TPanel(QWidget* parent = nullptr);

    bool bevelInnerLowered() const { return innerLowered_; }
    void setBevelInnerLowered(bool on);
    int bevelWidth() const { return bevelWidth_; }
    void setBevelWidth(int width);
    QString caption() const { return caption_; }
    void setCaption(const QString& text);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool innerLowered_ = false;
    int bevelWidth_ = 1;
    QString caption_;
};

// A label that sizes itself to its text and reports double-clicks. A click
// on a label whose buddy is a check box ticks the box, as a click on the
// box's own text would. A label given a room (setRoom) never grows past it:
// a longer text is shown elided, whole in the tooltip, and text() keeps it
// whole for screen readers.
class TLabel : public QLabel {
    Q_OBJECT
public:
    explicit TLabel(QWidget* parent = nullptr);

    // Sets the text and fits the label to it.
    void setCaption(const QString& text);
    // Fits every TLabel under root to its text (after a form is built).
    static void fitAll(QWidget* root);
    // The widest the label may become; 0: no limit.
    void setRoom(int width);
    int room() const { return room_; }
    // True when the text is cut to fit the room.
    bool isElided() const;
    // For a label that shows a value: a screen reader reads the shown text
    // as its name, and this word while it shows nothing (an empty name
    // would be read as the caption that labels it).
    void setSpokenWhenEmpty(const QString& word);

signals:
    void doubleClicked();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void fit();
    void name();

    int room_ = 0;
    QString spokenWhenEmpty_;
};

// A splitter bar placed between two sibling controls of the same parent:
// dragging it widens one and narrows the other, never below a minimum.
class TSplitter : public QWidget {
    Q_OBJECT
    Q_PROPERTY(int minSize READ minSize WRITE setMinSize)
public:
    explicit TSplitter(QWidget* parent = nullptr);

    int minSize() const { return minSize_; }
    void setMinSize(int size) { minSize_ = size; }
    void setNeighbours(QWidget* left, QWidget* right);
    // Moves the bar by dx pixels as far as the minimum sizes allow.
    void moveBy(int dx);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QPointer<QWidget> left_;
    QPointer<QWidget> right_;
    int minSize_ = 30;
    bool dragging_ = false;
    int pressX_ = 0;
};
