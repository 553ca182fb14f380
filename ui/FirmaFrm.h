#pragma once
// The signature dialog: replaces the five-character signature the engine
// writes and looks for. Modeless; only its button closes it (hides it),
// and a quit.
#include <QDialog>

#include <memory>

namespace Ui {
class TFirmaForm;
}

class TFirmaForm : public QDialog {
    Q_OBJECT
public:
    explicit TFirmaForm(QWidget* parent = nullptr);
    ~TFirmaForm() override;

    Ui::TFirmaForm* ui() const { return ui_.get(); }

    void BitBtn1Click();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Widens the dialog until a window manager's title bar shows the whole
    // caption.
    void FitCaption();

    std::unique_ptr<Ui::TFirmaForm> ui_;
    bool quitting_ = false;
};

// Created hidden at start-up, after the main window.
extern TFirmaForm* FirmaForm;
