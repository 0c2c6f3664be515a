#pragma once

// Draws one row of the asset list: the label filling the row and, at its right edge, a button
// without text showing the theme's replay icon, enabled only for outdated rows. Rows are
// painted, not made of widgets, so the list costs the same with ten or ten thousand assets.

#include <QIcon>
#include <QPersistentModelIndex>
#include <QRect>
#include <QStyledItemDelegate>

namespace cubbo_daemon {

class AssetRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
  public:
    explicit AssetRowDelegate(QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // Where the button of a row lies, given the row's rectangle.
    static QRect ButtonRect(const QRect& rowRect);
    // The icon the button shows.
    static QIcon ReplayIcon();

  signals:
    // The enabled button of the row was clicked (pressed and released over it).
    void UpdateRequested(int row);

  protected:
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;

  private:
    QIcon icon_;
    QPersistentModelIndex pressed_;  // row whose button is held down
};

}  // namespace cubbo_daemon
