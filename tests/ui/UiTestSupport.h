#pragma once
// What the window tests share: a fresh directory made current for each test,
// the main window and the signature dialog as start-up creates them, a
// recorder that answers every message box, and helpers that click and type
// like a user.
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QLineEdit>
#include <QMimeData>
#include <QListWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QPushButton>
#include <QToolButton>
#include <QTreeWidget>
#include <QUrl>

#include <deque>
#include <functional>
#include <string>

#include "ui/Application.h"
#include "ui/Boxes.h"
#include "ui/Browsing.h"
#include "ui/Controls.h"
#include "ui/DirChooser.h"
#include "ui/FirmaFrm.h"
#include "ui/MainUnit.h"
#include "engine/MxCripto.h"
#include "UiDefaults.h"
#include "ui_FirmaFrm.h"
#include "ui_MainUnit.h"
#include "ui/KeyRing.h"
#include "ui/KeysFrm.h"

namespace uitest {

struct Box {
    QMessageBox::Icon icon;
    QString caption;
    QString text;
    QMessageBox::StandardButtons buttons;
    QMessageBox::StandardButton defaultButton;
    bool onUiThread;  // boxes are the UI thread's, whoever asks for them
    bool duringRun;   // shown while an Encode or Decode was under way
};

// The window's run under way, if any.
inline ui::TCommandRun* CurrentRun() { return MainForm ? MainForm->CurrentRun() : nullptr; }

class WindowFixture {
public:
    // Call from init(): a scratch directory becomes current, then the
    // windows are created in start-up order and the main window shown.
    bool Start(const std::function<void()>& prepare = {})
    {
        previous_ = QDir::currentPath();
        dir_ = std::make_unique<QTemporaryDir>();
        if (!dir_->isValid() || !QDir::setCurrent(dir_->path())) return false;
        root_ = QDir::currentPath();
        boxes.clear();
        answers.clear();
        ui::SetBoxHook([this](const ui::BoxRequest& r) {
            boxes.push_back({r.icon, r.caption, r.text, r.buttons, r.defaultButton,
                             QThread::currentThread() == qApp->thread(), MainForm && MainForm->CommandRunning()});
            if (!answers.empty()) {
                const auto a = answers.front();
                answers.pop_front();
                return a;
            }
            return (r.buttons & QMessageBox::Ok) ? QMessageBox::Ok : QMessageBox::No;
        });
        if (prepare) prepare();
        MainForm = new TMainForm;
        FirmaForm = new TFirmaForm;
        MainForm->show();
        MainForm->activateWindow();
        return QTest::qWaitForWindowActive(MainForm);
    }

    // Call from cleanup().
    void Stop()
    {
        SetChooserHook({});
        ui::SetKeyFileChooserHook({});
        ui::SetBoxHook({});
        delete FirmaForm;
        delete MainForm;
        QDir::setCurrent(previous_);
        // Read-only files are no obstacle to root, and remove() asks for
        // nothing else.
        dir_.reset();
    }

    Ui::TMainForm* ui() const { return MainForm->ui(); }
    TMxCrypto* engine() const { return MainForm->MxCrypto; }
    QString root() const { return root_; }
    QString Path(const QString& name) const { return root_ + QLatin1Char('/') + name; }

    QStringList Texts() const
    {
        QStringList t;
        for (const Box& b : boxes) t << b.text;
        return t;
    }

    // --- Files ---------------------------------------------------------
    static void Write(const QString& name, const QByteArray& bytes)
    {
        QFile f(name);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(f.write(bytes), bytes.size());
    }
    // A key file as key tools write it: readable by its owner only.
    static void WriteKey(const QString& name, const QByteArray& bytes)
    {
        Write(name, bytes);
        QVERIFY(QFile::setPermissions(name, QFile::ReadOwner | QFile::WriteOwner));
    }
    // A copy of a key file of the sources (readable by all there), readable
    // by its owner only, in the test's folder under the same name.
    QString KeyCopy(const QString& source) const
    {
        const QString copy = Path(QFileInfo(source).fileName());
        WriteKey(copy, Read(source));
        return copy;
    }
    static QByteArray Read(const QString& name)
    {
        QFile f(name);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    static QByteArray Sample(int size, char seed)
    {
        QByteArray b(size, '\0');
        for (int i = 0; i < size; ++i) b[i] = static_cast<char>((i * 131 + seed * 7 + i / 251) & 0xFF);
        return b;
    }
    // The passwords of the tests' layered runs: TypePasswords() types them
    // into the boxes, which start empty, and Lock() locks under them.
    static constexpr const char* kFirstPart = "1st-pw";
    static constexpr const char* kSecondPart = "2nd-pw";
    void TypePasswords() const
    {
        Type(ui()->FirstPass, QString::fromLatin1(kFirstPart));
        Type(ui()->SecondPass, QString::fromLatin1(kSecondPart));
        ui()->FileListBox->setFocus();
    }

    // Locks a file through an engine of its own, as another run of the
    // program with those passwords and untouched offsets would have done;
    // the plain file is deleted.
    void Lock(const QString& in, const QString& out, const QString& owner, bool enhanced,
              const std::string& signature = "LOCKE")
    {
        TMxCrypto other(nullptr);
        other.SetSignature(signature);
        other.SetOffSet1(VEILBOX_DEFAULT_BOX_TEXT);
        other.SetOffSet2(VEILBOX_DEFAULT_BOX_TEXT);
        other.SetPassword1(kFirstPart);
        other.SetPassword2(kSecondPart);
        other.SetFile_In(in.toStdString());
        other.SetFile_Out(out.toStdString());
        other.SetOwner(owner.toStdString());
        other.SetEhnanced(enhanced);
        other.Execute('c');
    }

    // --- User actions --------------------------------------------------
    QStringList Listed() const
    {
        QStringList names;
        for (int i = 0; i < ui()->FileListBox->count(); ++i) names << ui()->FileListBox->item(i)->text();
        return names;
    }
    // Clicks a file's entry in the file list; false when it is not listed.
    bool Select(const QString& name) const
    {
        const auto items = ui()->FileListBox->findItems(name, Qt::MatchExactly);
        if (items.isEmpty()) return false;
        QListWidgetItem* it = items.first();
        ui()->FileListBox->scrollToItem(it);
        QTest::mouseClick(ui()->FileListBox->viewport(), Qt::LeftButton, {},
                          ui()->FileListBox->visualItemRect(it).center());
        return true;
    }
    // Double-clicks an entry of a directory list, by the directory it stands for.
    static bool OpenDirectory(TDirectoryListBox* list, const QString& path)
    {
        for (int row = 0; row < list->count(); ++row) {
            if (list->entryPath(row) != path) continue;
            QListWidgetItem* it = list->item(row);
            list->scrollToItem(it);
            const QPoint at = list->visualItemRect(it).center();
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
            QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
            return true;
        }
        return false;
    }
    // Replaces a box's text by typing, as a user would.
    static void Type(QLineEdit* box, const QString& text)
    {
        box->setFocus();
        QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(box, Qt::Key_Backspace);
        QTest::keyClicks(box, text);
    }
    // The same for any text: each character as a key press that carries it
    // (keyClicks knows ASCII only).
    static void TypeAny(QLineEdit* box, const QString& text)
    {
        box->setFocus();
        QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(box, Qt::Key_Backspace);
        for (const QChar c : text) QTest::sendKeyEvent(QTest::Click, box, Qt::Key_unknown, QString(c), Qt::NoModifier);
    }
    // Drags the files (full paths) onto a widget and drops them there; false
    // when the drag or the drop was not taken.
    static bool Drop(QWidget* on, const QStringList& paths)
    {
        QMimeData data;
        QList<QUrl> urls;
        for (const QString& path : paths) urls << QUrl::fromLocalFile(path);
        data.setUrls(urls);
        const QPoint at = on->rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(on, &enter);
        QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(on, &drop);
        return enter.isAccepted() && drop.isAccepted();
    }
    static void Click(QWidget* w) { QTest::mouseClick(w, Qt::LeftButton); }
    static void Toggle(QCheckBox* box) { QTest::mouseClick(box, Qt::LeftButton, {}, box->rect().center()); }
    static void DoubleClick(QWidget* w)
    {
        QTest::mouseClick(w, Qt::LeftButton);
        QTest::mouseDClick(w, Qt::LeftButton);
    }
    // Opens the Keys dialog with its button (Strong ticked first if it is
    // not), runs act in it as a user would, then closes it with "Close".
    // False when the dialog did not open.
    bool InKeysDialog(const std::function<void(TKeysForm*)>& act) const
    {
        if (!ui()->cbStrong->isChecked()) Toggle(ui()->cbStrong);
        bool opened = false;
        QTimer::singleShot(0, [&] {
            auto* form = qobject_cast<TKeysForm*>(QApplication::activeModalWidget());
            if (!form) return;
            opened = true;
            act(form);
            QTest::mouseClick(form->ui()->CloseButton, Qt::LeftButton);
        });
        Click(ui()->KeysButton);
        return opened;
    }
    // In the Keys dialog: adds a file through a button that asks for one.
    static void AddKeyFile(QPushButton* button, const QString& path)
    {
        ui::SetKeyFileChooserHook([path](QWidget*, const QString&) { return path; });
        QTest::mouseClick(button, Qt::LeftButton);
        ui::SetKeyFileChooserHook({});
    }
    // The rows of a list of the Keys dialog, columns separated by " | ".
    static QStringList Rows(QTreeWidget* list)
    {
        QStringList rows;
        for (int i = 0; i < list->topLevelItemCount(); ++i) {
            QStringList cells;
            for (int c = 0; c < list->columnCount(); ++c) cells << list->topLevelItem(i)->text(c);
            rows << cells.join(" | ");
        }
        return rows;
    }

    bool CurrentIsShown() const { return QDir::currentPath() == MainForm->ShownDirectory(); }

    std::vector<Box> boxes;
    std::deque<QMessageBox::StandardButton> answers;

private:
    QString previous_;
    QString root_;
    std::unique_ptr<QTemporaryDir> dir_;
};

}  // namespace uitest

// A main() that builds the program's own application object, so that the
// information box is routed as in the program.
#define UI_TEST_MAIN(TestClass)                       \
    int main(int argc, char** argv)                   \
    {                                                 \
        ui::TApplication app(argc, argv);             \
        TestClass test;                               \
        return QTest::qExec(&test, argc, argv);       \
    }
