#pragma once
// The application object: its title and the last line of defence for
// errors that escape an event handler.
#include <QApplication>

namespace ui {

class TApplication : public QApplication {
    Q_OBJECT
public:
    TApplication(int& argc, char** argv);

    // Handlers run through Guarded(); this catches whatever else escapes
    // while an event is delivered, shows it in the error box and goes on.
    bool notify(QObject* receiver, QEvent* event) override;
};

}  // namespace ui
