#pragma once

// The main window's content: a scrolling, virtualised list over the watcher's entries whose
// outdated rows carry an update button, with each row's progress and problems. A press queues
// an update of the row's folder (UpdateJobs: off the GUI thread, side by side for different
// folders); a finished update asks for the refresh through the GUI thread's event queue.
// Double-clicking a row opens its folder; its context menu offers "Open folder", "Update" and
// "Copy path".

#include <QListView>
#include <QTimer>
#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "cmds/cubbo-daemon/asset_activity.h"
#include "cmds/cubbo-daemon/asset_list_model.h"
#include "cmds/cubbo-daemon/asset_row_delegate.h"
#include "cmds/cubbo-daemon/repo_watcher.h"
#include "cmds/cubbo-daemon/update_jobs.h"

class QMenu;

namespace cubbo_daemon {

class AssetListView : public QListView {
    Q_OBJECT
  public:
    // Runs on an update job's thread for the pressed folder.
    using UpdateAction = UpdateJobs::Job;
    // Opens a folder on the desktop; called on the GUI thread, must not wait.
    using FolderOpener = std::function<void(const std::string& path)>;

    // `activities` must outlive the view; the view sets its OnChanged (and clears it when it
    // goes, once its own jobs have ended).
    AssetListView(const RepoWatcher& watcher, AssetActivities& activities, UpdateAction update,
                  std::size_t maxRunningUpdates = UpdateJobs::kMaxRunning,
                  QWidget* parent = nullptr);
    // Waits for the updates already queued.
    ~AssetListView() override;

    AssetListModel* assetModel() const { return model_; }
    AssetRowDelegate* rowDelegate() const { return delegate_; }
    void SetFolderOpener(FolderOpener opener) { openFolder_ = std::move(opener); }

    // Safe from any thread: queues Refresh on the GUI thread and returns at once.
    void RequestRefresh();

    // Queues an update of the row's folder; false when it was ignored (the row is not outdated,
    // or an update or clone already waits or runs on that folder).
    bool StartUpdate(int row);
    // The row's context menu (the caller owns it).
    QMenu* RowMenu(int row);

  public slots:
    // Takes the watcher's list afresh and re-binds every row in view. GUI thread only.
    void Refresh();

  signals:
    // An update has finished and its refresh, if any, ran. `problem` is the short phrase of its
    // failure, empty when it succeeded; `detail` the full error text. `savedFiles` are the
    // files whose local versions it saved aside (paths in the working copy), in the folder
    // `savedFolder` of the working copy.
    void UpdateFinished(const QString& name, const QString& path, const QString& problem,
                        const QString& detail, const QStringList& savedFiles,
                        const QString& savedFolder);

  protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

  private:
    // Safe from any thread: repaints the rows soon, at most every kActivityRepaintMs.
    void requestActivityRepaint();
    void openFolder(const std::string& path);
    bool startUpdateOf(const std::string& path);
    void updateFinished(const std::string& path, const UpdateJobs::Ending& ending);

    static constexpr int kActivityRepaintMs = 100;

    AssetActivities& activities_;
    AssetListModel* model_;
    AssetRowDelegate* delegate_;
    FolderOpener openFolder_;
    QTimer repaintTimer_;
    std::atomic<bool> repaintPending_{false};
    std::unique_ptr<UpdateJobs> jobs_;  // last: destroyed first, waiting for its jobs
};

}  // namespace cubbo_daemon
