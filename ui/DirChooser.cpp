#include "DirChooser.h"

#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <stdexcept>
#include <utility>

#include "Boxes.h"
#include "Browsing.h"

namespace {

ChooserHook& CurrentHook()
{
    static ChooserHook hook;
    return hook;
}

// Puts the process's current directory back, however the chooser ends.
class CurrentDirectoryGuard {
public:
    CurrentDirectoryGuard() : saved_(QDir::currentPath()) {}
    ~CurrentDirectoryGuard() { QDir::setCurrent(saved_); }
    CurrentDirectoryGuard(const CurrentDirectoryGuard&) = delete;
    CurrentDirectoryGuard& operator=(const CurrentDirectoryGuard&) = delete;

private:
    QString saved_;
};

}  // namespace

ChooserHook SetChooserHook(ChooserHook hook)
{
    return std::exchange(CurrentHook(), std::move(hook));
}

TDirectoryChooser::TDirectoryChooser(const QString& caption, const QString& start, QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(caption);
    setObjectName(QStringLiteral("DirectoryChooser"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);

    name_ = new QLineEdit(this);
    name_->setObjectName(QStringLiteral("DirectoryName"));
    dirs_ = new TDirectoryListBox(this);
    dirs_->setObjectName(QStringLiteral("DirectoryList"));
    drives_ = new TDriveComboBox(this);
    drives_->setObjectName(QStringLiteral("DriveCombo"));
    ok_ = new QPushButton(QStringLiteral("OK"), this);
    ok_->setObjectName(QStringLiteral("OkButton"));
    ok_->setDefault(true);
    cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
    cancel_->setObjectName(QStringLiteral("CancelButton"));

    // Each label names its control: the "&" marks the Alt key that moves
    // there, shown underlined rather than as a character.
    auto labelFor = [this](const QString& text, QWidget* buddy) {
        auto* label = new QLabel(text, this);
        label->setBuddy(buddy);
        buddy->setAccessibleName(QString(text).remove(QLatin1Char('&')).remove(QLatin1Char(':')));
        return label;
    };
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(labelFor(QStringLiteral("Directory &name:"), name_));
    layout->addWidget(name_);
    layout->addWidget(labelFor(QStringLiteral("&Directories:"), dirs_));
    layout->addWidget(dirs_, 1);
    layout->addWidget(labelFor(QStringLiteral("Dri&ves:"), drives_));
    layout->addWidget(drives_);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ok_);
    buttons->addWidget(cancel_);
    layout->addLayout(buttons);
    resize(340, 360);

    // The name box follows the directory being browsed.
    connect(dirs_, &TDirectoryListBox::changed, this, [this] { name_->setText(dirs_->directory()); });
    connect(ok_, &QPushButton::clicked, this, &TDirectoryChooser::okPressed);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);

    drives_->setDirList(dirs_);
    ui::Guarded([&] { dirs_->setDirectory(start); });
    name_->setText(dirs_->directory());
}

void TDirectoryChooser::okPressed()
{
    const QString name = name_->text();
    // An empty name is asked about like any missing directory.
    const bool exists = !name.isEmpty() && QFileInfo(name).isDir();
    if (!exists && !ui::AskYesNo(QStringLiteral("The specified directory does not exist. Create it?"))) return;
    chosen_ = name;
    accept();
}

bool SelectDirectory(const QString& caption, const QString& start, QString& directory, QWidget* parent)
{
    CurrentDirectoryGuard restore;
    TDirectoryChooser chooser(caption, start, parent);
    bool accepted;
    if (CurrentHook()) {
        chooser.show();
        CurrentHook()(chooser);
        accepted = chooser.result() == QDialog::Accepted && !chooser.isVisible();
    } else {
        accepted = chooser.exec() == QDialog::Accepted;
    }
    if (!accepted) return false;

    QString name = chooser.chosen();
    if (name.isEmpty()) throw std::runtime_error("Unable to create directory");
    // A relative name means a directory under the one browsed (the current
    // directory while the chooser is open); hand it back as a full path so
    // that it means the same place later.
    if (QDir::isRelativePath(name)) name = QDir::cleanPath(QDir::current().absoluteFilePath(name));
    // Failures are not reported: the name is returned all the same.
    QDir().mkpath(name);
    directory = name;
    return true;
}
