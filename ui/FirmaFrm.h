#pragma once
// The signature dialog: replaces the five-character signature the engine
// writes and looks for. Modeless; closing it only hides it.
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

private:
    std::unique_ptr<Ui::TFirmaForm> ui_;
};

// Created hidden at start-up, after the main window.
extern TFirmaForm* FirmaForm;
