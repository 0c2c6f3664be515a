#pragma once

// Draws one row of the asset list: the label filling the row and, at its right edge, a button
// without text showing the theme's replay icon, enabled only for outdated rows that no update
// or clone is busy with. Beside the button, in small type, the row's status: the progress of a
// running update or clone (with a thin bar when its share done is known), or the short form of
// its last problem. Rows are painted, not made of widgets, so the list costs the same with ten
// or ten thousand assets.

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
    // Draws the row's status (progress or problem) at the right of textRect and its progress
    // bar, and narrows textRect to what is left for the name.
    void drawStatus(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index,
                    QRect& textRect) const;

    QIcon icon_;
    QPersistentModelIndex pressed_;  // row whose button is held down
};

}  // namespace cubbo_daemon
