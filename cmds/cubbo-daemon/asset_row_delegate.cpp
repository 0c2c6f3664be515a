#include "cmds/cubbo-daemon/asset_row_delegate.h"

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>

#include "cmds/cubbo-daemon/asset_list_model.h"

namespace cubbo_daemon {

namespace {

constexpr int kButtonSide = 28;
constexpr int kIconSide = 16;
constexpr int kSpacing = 4;

bool isOutdated(const QModelIndex& index) {
    return index.data(AssetListModel::OutdatedRole).toBool();
}

}  // namespace

AssetRowDelegate::AssetRowDelegate(QObject* parent)
    : QStyledItemDelegate(parent), icon_(ReplayIcon()) {}

QIcon AssetRowDelegate::ReplayIcon() {
    // The desktop theme's circular arrow; the style's reload arrow where no theme has one.
    QIcon fallback = QApplication::style()->standardIcon(QStyle::SP_BrowserReload);
    QIcon icon = QIcon::fromTheme(QStringLiteral("media-playlist-repeat"),
                                  QIcon::fromTheme(QStringLiteral("view-refresh"), fallback));
    return icon;
}

QRect AssetRowDelegate::ButtonRect(const QRect& rowRect) {
    int side = std::min(kButtonSide, rowRect.height() - 2);
    return QRect(rowRect.right() - kSpacing - side + 1,
                 rowRect.top() + (rowRect.height() - side) / 2, side, side);
}

QSize AssetRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    // Rows take their height from a template row: a label reading "template" beside the button.
    QLabel templateLabel(QStringLiteral("template"));
    templateLabel.setFont(option.font);
    int height = std::max(templateLabel.sizeHint().height(), kButtonSide) + 2 * kSpacing;
    return QSize(option.rect.width() > 0 ? option.rect.width() : 200, height);
}

void AssetRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                             const QModelIndex& index) const {
    QStyleOptionViewItem item = option;
    initStyleOption(&item, index);
    const QWidget* widget = option.widget;
    QStyle* style = widget != nullptr ? widget->style() : QApplication::style();

    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &item, painter, widget);

    const QRect button = ButtonRect(option.rect);
    QRect textRect = option.rect.adjusted(2 * kSpacing, 0, 0, 0);
    textRect.setRight(button.left() - kSpacing);
    const QString text =
        painter->fontMetrics().elidedText(item.text, Qt::ElideRight, textRect.width());
    style->drawItemText(painter, textRect, Qt::AlignVCenter | Qt::AlignLeft, option.palette, true,
                        text, QPalette::Text);

    QStyleOptionButton buttonOption;
    buttonOption.rect = button;
    buttonOption.icon = icon_;
    buttonOption.iconSize = QSize(kIconSide, kIconSide);
    buttonOption.palette = option.palette;
    const bool enabled = isOutdated(index);
    if (enabled) {
        buttonOption.state = QStyle::State_Enabled;
        buttonOption.state |=
            (pressed_.isValid() && pressed_ == index) ? QStyle::State_Sunken : QStyle::State_Raised;
    } else {
        buttonOption.state = QStyle::State_None;  // drawn greyed
        buttonOption.palette.setCurrentColorGroup(QPalette::Disabled);
    }
    style->drawControl(QStyle::CE_PushButton, &buttonOption, painter, widget);
}

bool AssetRowDelegate::editorEvent(QEvent* event, QAbstractItemModel* model,
                                   const QStyleOptionViewItem& option, const QModelIndex& index) {
    if (event->type() != QEvent::MouseButtonPress && event->type() != QEvent::MouseButtonRelease &&
        event->type() != QEvent::MouseButtonDblClick) {
        return QStyledItemDelegate::editorEvent(event, model, option, index);
    }
    auto* mouse = static_cast<QMouseEvent*>(event);
    const bool overButton = mouse->button() == Qt::LeftButton &&
                            ButtonRect(option.rect).contains(mouse->position().toPoint());
    // A disabled button ignores presses.
    if (!overButton || !isOutdated(index)) {
        if (event->type() == QEvent::MouseButtonRelease) pressed_ = QPersistentModelIndex();
        return false;
    }
    if (event->type() == QEvent::MouseButtonRelease) {
        const bool clicked = pressed_.isValid() && pressed_ == index;
        pressed_ = QPersistentModelIndex();
        if (clicked) emit UpdateRequested(index.row());
    } else {
        pressed_ = QPersistentModelIndex(index);
    }
    return true;
}

}  // namespace cubbo_daemon
