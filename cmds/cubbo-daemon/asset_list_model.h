#pragma once

// The model behind the asset list: one row per entry of the watcher's list. The number of rows
// is read from the watcher (under its lock) only in Refresh, on the GUI thread, so the view
// never sees the count change without being told; rows are read afresh at every binding.

#include <QAbstractListModel>
#include <QString>

#include "cmds/cubbo-daemon/local_assets.h"
#include "cmds/cubbo-daemon/repo_watcher.h"

namespace cubbo_daemon {

class AssetListModel : public QAbstractListModel {
    Q_OBJECT
  public:
    enum Role {
        // bool: the row's entry is outdated, so its update button is enabled.
        OutdatedRole = Qt::UserRole + 1,
    };

    explicit AssetListModel(const RepoWatcher& watcher, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    // The row's label: the name, or "<name> (Outdated)".
    static QString RowText(const LocalAsset& asset);

  public slots:
    // Reads the number of rows again and re-binds every row in view. GUI thread only.
    void Refresh();

  private:
    const RepoWatcher& watcher_;
    int rows_ = 0;
};

}  // namespace cubbo_daemon
