#pragma once
// Marks the files of a file list that are locked under the current signature
// with the locked-file picture. Only rows that get painted are probed, on a
// thread of their own, so a folder of thousands of files opens at once and a
// slow disk never holds up the window.
#include <QIcon>
#include <QListWidget>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QThread>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

namespace ui {

class TLockProbeWorker;

class TLockedFileMarks : public QObject {
    Q_OBJECT
public:
    // Item data: true on a row shown as locked, false on one probed and not
    // locked; unset until its probe has answered.
    static constexpr int LockedRole = Qt::UserRole + 20;

    // list: a list of file names in directory(); signature: the signature in
    // force, asked on the UI thread at each painting.
    TLockedFileMarks(QListWidget* list, std::function<QString()> directory, std::function<std::string()> signature);
    ~TLockedFileMarks() override;

    // The picture of a locked row; one for every row.
    QIcon lockIcon() const { return lockIcon_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The list changed: answers still to come are for rows that are gone.
    void Forget();
    // Asks for the painted rows that have no answer yet.
    void ProbeVisibleRows();
    void Found(int generation, int row, const QString& name, bool locked);

    QPointer<QListWidget> list_;
    QIcon lockIcon_;
    std::function<QString()> directory_;
    std::function<std::string()> signature_;
    std::string probedSignature_;
    // Bumped whenever the rows change; answers carry the number they were
    // asked under.
    std::shared_ptr<std::atomic<int>> generation_;
    QSet<int> asked_;  // rows asked about under the current generation
    QThread thread_;
    TLockProbeWorker* worker_;
};

}  // namespace ui
