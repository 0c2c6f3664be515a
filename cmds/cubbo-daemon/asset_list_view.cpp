#include "cmds/cubbo-daemon/asset_list_view.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QMetaObject>
#include <QMouseEvent>
#include <QPointer>
#include <QScrollBar>
#include <filesystem>

#include "services/repository/repo.h"

namespace cubbo_daemon {

namespace {

QString fromUtf8(const std::string& s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

}  // namespace

AssetListView::AssetListView(const RepoWatcher& watcher, AssetActivities& activities,
                             UpdateAction update, std::size_t maxRunningUpdates, QWidget* parent)
    : QListView(parent),
      activities_(activities),
      model_(new AssetListModel(watcher, activities, this)),
      delegate_(new AssetRowDelegate(this)) {
    setModel(model_);
    setItemDelegate(delegate_);
    // Every row has the template row's height: the view lays out only what is in sight.
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setFocusPolicy(Qt::NoFocus);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Rows are as wide as the view, whatever their text (it is elided): never a horizontal
    // scroll bar, and the buttons stay at the right edge also once the vertical bar appears.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setResizeMode(QListView::Adjust);
    connect(delegate_, &AssetRowDelegate::UpdateRequested, this,
            [this](int row) { StartUpdate(row); });

    repaintTimer_.setSingleShot(true);
    repaintTimer_.setInterval(kActivityRepaintMs);
    connect(&repaintTimer_, &QTimer::timeout, this, [this] {
        repaintPending_ = false;
        model_->ActivitiesChanged();
    });
    activities.OnChanged = [this] { requestActivityRepaint(); };

    jobs_ = std::make_unique<UpdateJobs>(
        activities, std::move(update),
        [this](const std::string& path, const UpdateJobs::Ending& ending) {
            updateFinished(path, ending);
        },
        maxRunningUpdates);
}

AssetListView::~AssetListView() {
    jobs_.reset();
    activities_.OnChanged = nullptr;
}

void AssetListView::RequestRefresh() {
    QMetaObject::invokeMethod(this, &AssetListView::Refresh, Qt::QueuedConnection);
}

void AssetListView::Refresh() {
    model_->Refresh();
    viewport()->update();
}

void AssetListView::requestActivityRepaint() {
    if (repaintPending_.exchange(true)) return;  // one is on its way and will read the latest
    QMetaObject::invokeMethod(
        this, [this] { repaintTimer_.start(); }, Qt::QueuedConnection);
}

bool AssetListView::StartUpdate(int row) {
    const QModelIndex index = model_->index(row, 0);
    if (!index.isValid() || !index.data(AssetListModel::OutdatedRole).toBool()) return false;
    // The row names its folder: the job updates that folder, wherever it is in the list by then.
    return jobs_->Start(AssetListModel::PathAt(index));
}

bool AssetListView::startUpdateOf(const std::string& path) {
    const int row = model_->RowOf(path);
    return row >= 0 && StartUpdate(row);
}

void AssetListView::updateFinished(const std::string& path, const UpdateJobs::Ending& ending) {
    namespace repository = services::repository;
    const QString name = fromUtf8(std::filesystem::path(path).filename().string());
    const QString qpath = fromUtf8(path);
    const std::optional<AssetProblem>& failure = ending.failure;
    const QString problem = failure ? fromUtf8(failure->Short) : QString();
    const QString detail = failure ? fromUtf8(failure->Full) : QString();
    QStringList savedFiles;
    for (const repository::SavedVersion& version : ending.saved) {
        savedFiles << fromUtf8(repository::FileRelPath(version.key));
    }
    // One update saves into one folder.
    const QString savedFolder =
        ending.saved.empty() ? QString()
                             : fromUtf8((std::filesystem::path(repository::kMetadataDirName) /
                                         repository::kSavedDirName / ending.saved.front().id)
                                            .string());
    // Runs on the job's thread; the view outlives the jobs (its destructor waits for them), and
    // Qt drops the queued call if the view is gone by the time the GUI thread gets to it.
    QPointer<AssetListView> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, name, qpath, problem, detail, savedFiles, savedFolder] {
            if (!self) return;
            // A successful update changed the entry; a failed one changed only its activity.
            if (problem.isEmpty()) self->Refresh();
            emit self->UpdateFinished(name, qpath, problem, detail, savedFiles, savedFolder);
        },
        Qt::QueuedConnection);
}

void AssetListView::openFolder(const std::string& path) {
    if (path.empty() || !openFolder_) return;
    openFolder_(path);
}

QMenu* AssetListView::RowMenu(int row) {
    auto* menu = new QMenu(this);
    const QModelIndex index = model_->index(row, 0);
    // The entries act on the row's folder, wherever the row is by the time one is chosen.
    const std::string path = AssetListModel::PathAt(index);
    QAction* open =
        menu->addAction(QStringLiteral("Open folder"), this, [this, path] { openFolder(path); });
    open->setEnabled(static_cast<bool>(openFolder_));
    QAction* update =
        menu->addAction(QStringLiteral("Update"), this, [this, path] { startUpdateOf(path); });
    update->setEnabled(index.data(AssetListModel::OutdatedRole).toBool());
    menu->addAction(QStringLiteral("Copy path"), this,
                    [path] { QGuiApplication::clipboard()->setText(fromUtf8(path)); });
    return menu;
}

void AssetListView::mouseDoubleClickEvent(QMouseEvent* event) {
    const QPoint pos = event->position().toPoint();
    const QModelIndex index = indexAt(pos);
    // On the button a double click is two presses of the button, nothing more.
    if (index.isValid() && event->button() == Qt::LeftButton &&
        !AssetRowDelegate::ButtonRect(visualRect(index)).contains(pos)) {
        openFolder(AssetListModel::PathAt(index));
        event->accept();
        return;
    }
    QListView::mouseDoubleClickEvent(event);
}

void AssetListView::contextMenuEvent(QContextMenuEvent* event) {
    const QModelIndex index = indexAt(event->pos());
    if (!index.isValid()) return;
    QMenu* menu = RowMenu(index.row());
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

}  // namespace cubbo_daemon
