#pragma once

// The main window's content: a scrolling, virtualised list over the watcher's entries whose
// outdated rows carry an update button. Update actions run one after another on a worker thread
// of their own, never on the GUI thread, so the window keeps painting during a long rebase;
// a finished update asks for the refresh through the GUI thread's event queue.

#include <QListView>
#include <cstddef>
#include <functional>

#include "cmds/cubbo-daemon/asset_list_model.h"
#include "cmds/cubbo-daemon/asset_row_delegate.h"
#include "cmds/cubbo-daemon/repo_watcher.h"
#include "cmds/cubbo-daemon/serial_worker.h"

namespace cubbo_daemon {

class AssetListView : public QListView {
    Q_OBJECT
  public:
    // Runs on the update worker for the row at `position`; returns whether the list should
    // be refreshed (the update succeeded).
    using UpdateAction = std::function<bool(std::size_t position)>;

    AssetListView(const RepoWatcher& watcher, UpdateAction update, QWidget* parent = nullptr);
    // Waits for the update that is running, if any; drops none of the queued ones.
    ~AssetListView() override;

    AssetListModel* assetModel() const { return model_; }
    AssetRowDelegate* rowDelegate() const { return delegate_; }

    // Safe from any thread: queues Refresh on the GUI thread and returns at once.
    void RequestRefresh();

  public slots:
    // Re-reads the number of rows and re-binds every row in view. GUI thread only.
    void Refresh();

  signals:
    // An update action has finished (whatever its outcome) and its refresh, if any, ran.
    void UpdateFinished(int row);

  private:
    void startUpdate(int row);

    AssetListModel* model_;
    AssetRowDelegate* delegate_;
    UpdateAction update_;
    SerialWorker* worker_;  // owned; deleted first in the destructor
};

}  // namespace cubbo_daemon
