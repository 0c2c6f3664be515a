#pragma once

// The model behind the asset list: one row per entry of the watcher's list, with what the daemon
// is doing to each (progress of an update or clone, the last problem).
//
// Rows keep the identity they had when the list was last refreshed: Refresh takes a copy of the
// watcher's list on the GUI thread, and each row stays bound to its folder until the next
// refresh. A row's revisions and problem are read afresh at every binding from the watcher's
// entry of the same folder (the copy serves when the folder has left the list meanwhile). So a
// press always names the folder its row showed, even when the watcher's list has changed since
// and the refresh that says so is still on its way.

#include <QAbstractListModel>
#include <QString>

#include "cmds/cubbo-daemon/asset_activity.h"
#include "cmds/cubbo-daemon/local_assets.h"
#include "cmds/cubbo-daemon/repo_watcher.h"

namespace cubbo_daemon {

class AssetListModel : public QAbstractListModel {
    Q_OBJECT
  public:
    enum Role {
        // bool: the entry is outdated and no update or clone waits or runs on it, so its update
        // button is enabled.
        OutdatedRole = Qt::UserRole + 1,
        // QByteArray: the working copy's folder, as the bytes of its path.
        PathRole,
        // bool: an update or a clone waits or runs on the folder.
        BusyRole,
        // double in [0, 1]: the share of the running transfer's files done; -1 when unknown.
        ProgressRole,
        // QString: the short status beside the name: the progress of a running transfer, or
        // the problem of the last update or check; empty when there is nothing to say.
        StatusRole,
        // bool: the status is a problem (drawn as an error).
        ProblemRole,
    };

    AssetListModel(const RepoWatcher& watcher, const AssetActivities& activities,
                   QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    // The row bound to the folder at path, or -1.
    int RowOf(const std::string& path) const;
    // The folder of the row at index, or "" for an invalid index.
    static std::string PathAt(const QModelIndex& index);

    // The row's label: the name, or "<name> (Outdated)".
    static QString RowText(const LocalAsset& asset);
    // "3 of 40 files, 1.2 MB" for a transfer in progress ("3 files, ..." before the total is
    // known).
    static QString ProgressText(const services::repository::TransferProgress& done);

  public slots:
    // Takes the watcher's list afresh and re-binds every row in view. GUI thread only.
    void Refresh();
    // Re-binds every row in view (an activity changed). GUI thread only.
    void ActivitiesChanged();

  private:
    // The row's entry: the watcher's entry for the row's folder, or the copy of the last refresh.
    LocalAsset entryAt(int row) const;

    const RepoWatcher& watcher_;
    const AssetActivities& activities_;
    LocalAssets rows_;
};

}  // namespace cubbo_daemon
