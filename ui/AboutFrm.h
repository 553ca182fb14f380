#pragma once
// The About box: a new one for every request, freed when it closes.
#include <QDialog>
#include <QPointer>

#include <memory>

namespace Ui {
class TfrmAbout;
}

class TfrmAbout : public QDialog {
    Q_OBJECT
public:
    explicit TfrmAbout(QWidget* parent = nullptr);
    ~TfrmAbout() override;

    Ui::TfrmAbout* ui() const { return ui_.get(); }

    void Button1Click();
    void FormClose();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    std::unique_ptr<Ui::TfrmAbout> ui_;
};

// The box shown last; null once it has been freed.
extern QPointer<TfrmAbout> frmAbout;
