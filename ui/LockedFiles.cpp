#include "LockedFiles.h"

#include <QAbstractItemModel>
#include <QEvent>
#include <QFile>
#include <QScrollBar>
#include <QVector>

#include "AppIcon.h"
#include "engine/MxCripto.h"
#include "engine/Run.h"

namespace ui {

namespace {

// The picture a row had before it was marked locked.
constexpr int PlainIconRole = Qt::UserRole + 21;

}  // namespace

// Probes files with an engine instance of its own, so the window's engine
// and its Enhanced setting are never touched from here.
class TLockProbeWorker : public QObject {
    Q_OBJECT
public:
    explicit TLockProbeWorker(std::shared_ptr<std::atomic<int>> generation) : generation_(std::move(generation)) {}

    void Probe(int generation, const QString& directory, const QVector<int>& rows, const QStringList& names,
               const QByteArray& signature)
    {
        // The side-effect-free probe: no component, no setter that could
        // show a box from this thread.
        const std::string sig = signature.toStdString();
        const QString sep = directory.endsWith(QLatin1Char('/')) ? QString() : QStringLiteral("/");
        for (int i = 0; i < rows.size(); ++i) {
            // The list has been read again meanwhile: nobody waits for these.
            if (generation_->load() != generation) return;
            bool locked = false;
            try {
                locked = veilbox::Probe(AT_FDCWD, QFile::encodeName(directory + sep + names[i]).toStdString(), sig)
                             .state == veilbox::FileStatus::Locked;
            } catch (...) {
                // A picture is not worth a message: the row stays plain.
            }
            emit found(generation, rows[i], names[i], locked);
        }
    }

signals:
    void found(int generation, int row, const QString& name, bool locked);

private:
    std::shared_ptr<std::atomic<int>> generation_;
};

TLockedFileMarks::TLockedFileMarks(QListWidget* list, std::function<QString()> directory,
                                   std::function<std::string()> signature)
    : QObject(list),
      list_(list),
      lockIcon_(LockedFileIcon()),
      directory_(std::move(directory)),
      signature_(std::move(signature)),
      generation_(std::make_shared<std::atomic<int>>(0)),
      worker_(new TLockProbeWorker(generation_))
{
    worker_->moveToThread(&thread_);
    connect(&thread_, &QThread::finished, worker_, &QObject::deleteLater);
    connect(worker_, &TLockProbeWorker::found, this, &TLockedFileMarks::Found, Qt::QueuedConnection);
    thread_.setObjectName(QStringLiteral("lock probe"));
    thread_.start();

    QAbstractItemModel* model = list->model();
    connect(model, &QAbstractItemModel::modelReset, this, &TLockedFileMarks::Forget);
    connect(model, &QAbstractItemModel::rowsInserted, this, &TLockedFileMarks::Forget);
    connect(model, &QAbstractItemModel::rowsRemoved, this, &TLockedFileMarks::Forget);
    connect(model, &QAbstractItemModel::rowsMoved, this, &TLockedFileMarks::Forget);
    connect(model, &QAbstractItemModel::layoutChanged, this, &TLockedFileMarks::Forget);
    list->viewport()->installEventFilter(this);
    // The signature changes in a dialog of its own: coming back to the
    // window paints the list again, which checks the signature.
    list->window()->installEventFilter(this);
}

TLockedFileMarks::~TLockedFileMarks()
{
    // Pending probes are dropped; the one under way ends before we go.
    generation_->fetch_add(1);
    thread_.quit();
    thread_.wait();
}

bool TLockedFileMarks::eventFilter(QObject* watched, QEvent* event)
{
    if (!list_) return QObject::eventFilter(watched, event);
    if (event->type() == QEvent::Paint && watched == list_->viewport()) ProbeVisibleRows();
    if (event->type() == QEvent::WindowActivate && watched == list_->window()) list_->viewport()->update();
    return QObject::eventFilter(watched, event);
}

void TLockedFileMarks::Forget()
{
    generation_->fetch_add(1);
    asked_.clear();
}

void TLockedFileMarks::ProbeVisibleRows()
{
    if (!list_ || list_->count() == 0) return;
    const std::string signature = signature_();
    if (signature != probedSignature_) {
        // Another signature: every mark is stale. Rows go back to their
        // own picture and are asked about again.
        probedSignature_ = signature;
        Forget();
        for (int row = 0; row < list_->count(); ++row) {
            QListWidgetItem* it = list_->item(row);
            if (!it->data(LockedRole).isValid()) continue;
            const QVariant plain = it->data(PlainIconRole);
            it->setData(LockedRole, QVariant());
            if (plain.isValid()) it->setIcon(plain.value<QIcon>());
        }
    }

    const QRect area = list_->viewport()->rect();
    QModelIndex first = list_->indexAt(area.topLeft());
    if (!first.isValid()) first = list_->model()->index(0, 0);
    QVector<int> rows;
    QStringList names;
    for (int row = first.row(); row < list_->count(); ++row) {
        const QRect r = list_->visualItemRect(list_->item(row));
        if (r.top() > area.bottom()) break;
        if (r.bottom() < area.top()) continue;
        QListWidgetItem* it = list_->item(row);
        if (it->data(LockedRole).isValid() || asked_.contains(row)) continue;
        asked_.insert(row);
        rows << row;
        names << it->text();
    }
    if (rows.isEmpty()) return;
    const int generation = generation_->load();
    const QString directory = directory_();
    const QByteArray sig = QByteArray::fromStdString(signature);
    QMetaObject::invokeMethod(
        worker_, [w = worker_, generation, directory, rows, names, sig] { w->Probe(generation, directory, rows, names, sig); },
        Qt::QueuedConnection);
}

void TLockedFileMarks::Found(int generation, int row, const QString& name, bool locked)
{
    if (!list_ || generation != generation_->load()) return;
    QListWidgetItem* it = list_->item(row);
    if (!it || it->text() != name) return;
    if (locked) {
        it->setData(PlainIconRole, it->icon());
        it->setIcon(lockIcon_);
    }
    it->setData(LockedRole, locked);
}

}  // namespace ui

#include "LockedFiles.moc"
