#include "cmds/cubbo-daemon/asset_list_model.h"

#include <climits>

namespace cubbo_daemon {

AssetListModel::AssetListModel(const RepoWatcher& watcher, QObject* parent)
    : QAbstractListModel(parent), watcher_(watcher) {
    Refresh();
}

int AssetListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : rows_;
}

QVariant AssetListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0) return {};
    // The list may have been replaced since the last refresh; a position beyond it leaves the
    // row as it was until the refresh that is already on its way.
    std::optional<LocalAsset> asset = watcher_.AssetAt(static_cast<std::size_t>(index.row()));
    if (!asset) return {};
    switch (role) {
        case Qt::DisplayRole:
        case Qt::ToolTipRole:
            return RowText(*asset);
        case OutdatedRole:
            return asset->Outdated();
        default:
            return {};
    }
}

QString AssetListModel::RowText(const LocalAsset& asset) {
    QString name = QString::fromUtf8(asset.Name.data(), static_cast<qsizetype>(asset.Name.size()));
    if (!asset.Outdated()) return name;
    return QStringLiteral("%1 (Outdated)").arg(name);
}

void AssetListModel::Refresh() {
    beginResetModel();
    std::size_t count = watcher_.AssetCount();
    rows_ = count > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(count);
    endResetModel();
}

}  // namespace cubbo_daemon
