/*
 * Turns the watcher's entries and the daemon's activities into what the list draws. Refresh fixes
 * which folder each row stands for; data then combines that folder's current entry with its
 * activity at each call, so progress needs only a change signal and no new list. Rows are matched
 * to activities by path, not by position.
 */
#include "cmds/cubbo-daemon/asset_list_model.h"

#include <QLocale>
#include <climits>

namespace cubbo_daemon {

namespace {

QString fromUtf8(const std::string& s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

}  // namespace

// Both references are kept, so the watcher and the activities must outlive the model.
AssetListModel::AssetListModel(const RepoWatcher& watcher, const AssetActivities& activities,
                               QObject* parent)
    : QAbstractListModel(parent), watcher_(watcher), activities_(activities) {
    Refresh();
}

int AssetListModel::rowCount(const QModelIndex& parent) const {
    // The list is flat: only the invalid root index has children.
    if (parent.isValid()) return 0;
    return rows_.size() > static_cast<std::size_t>(INT_MAX) ? INT_MAX
                                                            : static_cast<int>(rows_.size());
}

LocalAsset AssetListModel::entryAt(int row) const {
    const LocalAsset& bound = rows_[static_cast<std::size_t>(row)];
    // Positions in the watcher's list move when folders come and go: take its entry only when
    // it is still the same folder.
    std::optional<LocalAsset> live = watcher_.AssetAt(static_cast<std::size_t>(row));
    // With rows A, B, C, once A leaves the watcher's list position 1 holds C; the paths differ, so
    // row 1 still answers with its copy of B.
    if (live && live->Path == bound.Path) return *live;
    return bound;
}

QVariant AssetListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount()) return {};
    const LocalAsset asset = entryAt(index.row());
    const std::optional<AssetActivity> activity = activities_.Of(asset.Path);
    const bool busy = activity && activity->Busy();
    // The last check's problem says how things stand now (checks run every few seconds);
    // without one, a failed update's problem stays while the asset is still outdated.
    std::optional<AssetProblem> problem = asset.CheckProblem;
    if (!problem && activity && activity->problem && asset.Outdated()) problem = activity->problem;
    // A waiting or running activity hides the last check's problem too, so the row shows status
    // text and not an error meanwhile.
    if (busy) problem.reset();

    switch (role) {
        case Qt::DisplayRole:
            return RowText(asset);
        case Qt::ToolTipRole:
            return problem ? fromUtf8(problem->Full) : RowText(asset);
        case OutdatedRole:
            return asset.Outdated() && !busy;
        case PathRole:
            return QByteArray(asset.Path.data(), static_cast<qsizetype>(asset.Path.size()));
        case BusyRole:
            return busy;
        // The zero test also guards the division below; 3 of 40 files gives 0.075.
        case ProgressRole:
            // Servers do not list file sizes: the share done is counted in files.
            if (!busy || activity->progress.filesTotal == 0) return -1.0;
            return static_cast<double>(activity->progress.filesDone) /
                   static_cast<double>(activity->progress.filesTotal);
        case StatusRole:
            if (busy) {
                if (activity->phase == AssetActivity::Phase::Waiting) {
                    return QStringLiteral("waiting");
                }
                // Bytes count as well as files: 500 bytes into the first of 40 files the row
                // already reads "0 of 40 files, 500 bytes".
                if (activity->progress.filesDone == 0 && activity->progress.bytesDone == 0) {
                    return activity->kind == AssetActivity::Kind::Clone
                               ? QStringLiteral("cloning")
                               : QStringLiteral("updating");
                }
                return ProgressText(activity->progress);
            }
            return problem ? fromUtf8(problem->Short) : QString();
        case ProblemRole:
            return problem.has_value();
        default:
            return {};
    }
}

int AssetListModel::RowOf(const std::string& path) const {
    for (std::size_t i = 0; i < rows_.size() && i < static_cast<std::size_t>(INT_MAX); ++i) {
        if (rows_[i].Path == path) return static_cast<int>(i);
    }
    return -1;
}

// The path travels as raw bytes, because a trip through QString could alter a name that is not
// valid UTF-8 and the result would no longer match its folder.
std::string AssetListModel::PathAt(const QModelIndex& index) {
    const QByteArray path = index.data(PathRole).toByteArray();
    return std::string(path.constData(), static_cast<std::size_t>(path.size()));
}

QString AssetListModel::RowText(const LocalAsset& asset) {
    QString name = fromUtf8(asset.Name);
    if (!asset.Outdated()) return name;
    return QStringLiteral("%1 (Outdated)").arg(name);
}

QString AssetListModel::ProgressText(const services::repository::TransferProgress& done) {
    // SI units step by 1000, so 1200000 bytes reads "1.2 MB"; the C locale keeps the format the
    // same on every desktop.
    const QString size = QLocale::c().formattedDataSize(static_cast<qint64>(done.bytesDone), 1,
                                                        QLocale::DataSizeSIFormat);
    QString files;
    if (done.filesTotal > 0) {
        files = QStringLiteral("%1 of %2 files").arg(done.filesDone).arg(done.filesTotal);
    } else {
        files = done.filesDone == 1 ? QStringLiteral("1 file")
                                    : QStringLiteral("%1 files").arg(done.filesDone);
    }
    return QStringLiteral("%1, %2").arg(files, size);
}

void AssetListModel::Refresh() {
    // The rows must change between the begin and end calls, since views drop their indexes and
    // read the row count again on a reset.
    beginResetModel();
    rows_ = watcher_.Assets();
    endResetModel();
}

void AssetListModel::ActivitiesChanged() {
    // With no rows the last index would be index(-1), which is invalid and names no range.
    if (rows_.empty()) return;
    // No roles are listed, which tells views that any of them may have changed. The rows stay
    // bound to their folders, unlike after a reset.
    emit dataChanged(index(0), index(rowCount() - 1));
}

}  // namespace cubbo_daemon
