#include "cmds/cubbo-daemon/asset_list_view.h"

#include <QMetaObject>
#include <QPointer>

namespace cubbo_daemon {

AssetListView::AssetListView(const RepoWatcher& watcher, UpdateAction update, QWidget* parent)
    : QListView(parent),
      model_(new AssetListModel(watcher, this)),
      delegate_(new AssetRowDelegate(this)),
      update_(std::move(update)),
      worker_(new SerialWorker()) {
    setModel(model_);
    setItemDelegate(delegate_);
    // Every row has the template row's height: the view lays out only what is in sight.
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setFocusPolicy(Qt::NoFocus);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    connect(delegate_, &AssetRowDelegate::UpdateRequested, this, &AssetListView::startUpdate);
}

AssetListView::~AssetListView() {
    delete worker_;
}

void AssetListView::RequestRefresh() {
    QMetaObject::invokeMethod(this, &AssetListView::Refresh, Qt::QueuedConnection);
}

void AssetListView::Refresh() {
    model_->Refresh();
    viewport()->update();
}

void AssetListView::startUpdate(int row) {
    if (row < 0 || !update_) return;
    QPointer<AssetListView> self(this);
    worker_->Post([this, self, row] {
        const bool refresh = update_(static_cast<std::size_t>(row));
        // The view outlives the worker (its destructor joins it), so `this` is valid here; the
        // queued call is dropped by Qt if the view is gone by the time the GUI thread gets to it.
        QMetaObject::invokeMethod(
            this,
            [self, refresh, row] {
                if (!self) return;
                if (refresh) self->Refresh();
                emit self->UpdateFinished(row);
            },
            Qt::QueuedConnection);
    });
}

}  // namespace cubbo_daemon
