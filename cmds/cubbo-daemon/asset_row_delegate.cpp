/*
 * Paints a row in layers and turns mouse events over its button into UpdateRequested. Painting and
 * mouse handling both take the button's place from ButtonRect and its enabled state from
 * isOutdated, so what is drawn and what reacts agree. The row held down is kept in pressed_:
 * editorEvent sets and clears it, and paint reads it to draw the button sunken. The texts and
 * states come from the model's roles at each call, so no other row state is kept here.
 */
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

// An upper limit: ButtonRect shrinks the button in rows too low for it.
constexpr int kButtonSide = 28;
constexpr int kIconSide = 16;
constexpr int kSpacing = 4;
constexpr int kBarHeight = 3;

// A model that returns nothing for this role gives an invalid variant, which reads as false, so
// the button is then disabled.
bool isOutdated(const QModelIndex& index) {
    return index.data(AssetListModel::OutdatedRole).toBool();
}

}  // namespace

// The icon is fetched once and kept, so painting a row needs no theme lookup.
AssetRowDelegate::AssetRowDelegate(QObject* parent)
    : QStyledItemDelegate(parent), icon_(ReplayIcon()) {}

QIcon AssetRowDelegate::ReplayIcon() {
    // The desktop theme's circular arrow; the style's reload arrow where no theme has one.
    QIcon fallback = QApplication::style()->standardIcon(QStyle::SP_BrowserReload);
    // The second argument is used only when the theme lacks the first name, so the calls nest from
    // the least wanted icon outwards.
    QIcon icon = QIcon::fromTheme(QStringLiteral("media-playlist-repeat"),
                                  QIcon::fromTheme(QStringLiteral("view-refresh"), fallback));
    return icon;
}

QRect AssetRowDelegate::ButtonRect(const QRect& rowRect) {
    // Taking 2 off leaves a pixel above and below in low rows. For a row at 0,0 of 300 by 36 the
    // side is 28, x is 299 - 4 - 28 + 1 = 268 and y is 4. The button covers columns 268 to 295 and
    // leaves 4 free; the + 1 is there because QRect::right() is the last column inside the
    // rectangle.
    int side = std::min(kButtonSide, rowRect.height() - 2);
    return QRect(rowRect.right() - kSpacing - side + 1,
                 rowRect.top() + (rowRect.height() - side) / 2, side, side);
}

QSize AssetRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    // Rows take their height from a template row: a label reading "template" beside the button.
    QLabel templateLabel(QStringLiteral("template"));
    // The height must follow the view's font, not the label's default one.
    templateLabel.setFont(option.font);
    // Never less than 28 + 2 * 4 = 36, so the button gets its full side when the row has the
    // hinted height.
    int height = std::max(templateLabel.sizeHint().height(), kButtonSide) + 2 * kSpacing;
    // The list stretches every row to its own width, and texts are elided to fit: asking for
    // no more than the button keeps rows from ever being wider than the list (they would slide
    // their buttons under the vertical scroll bar).
    return QSize(kButtonSide + 2 * kSpacing, height);
}

void AssetRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                             const QModelIndex& index) const {
    QStyleOptionViewItem item = option;
    // Fills the copy with the index's text and state; the option passed in is const and does not
    // carry them yet.
    initStyleOption(&item, index);
    const QWidget* widget = option.widget;
    QStyle* style = widget != nullptr ? widget->style() : QApplication::style();

    // The background and selection go first, as they would cover anything drawn before them.
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &item, painter, widget);

    const QRect button = ButtonRect(option.rect);
    QRect textRect = option.rect.adjusted(2 * kSpacing, 0, 0, 0);
    textRect.setRight(button.left() - kSpacing);
    // Must come before the name is elided: it moves the right edge of textRect to make room for
    // the status.
    drawStatus(painter, option, index, textRect);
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
        // The row must still be the one pressed; a persistent index follows it when rows are
        // inserted or removed above.
        buttonOption.state |=
            (pressed_.isValid() && pressed_ == index) ? QStyle::State_Sunken : QStyle::State_Raised;
    } else {
        buttonOption.state = QStyle::State_None;  // drawn greyed
        buttonOption.palette.setCurrentColorGroup(QPalette::Disabled);
    }
    style->drawControl(QStyle::CE_PushButton, &buttonOption, painter, widget);
}

void AssetRowDelegate::drawStatus(QPainter* painter, const QStyleOptionViewItem& option,
                                  const QModelIndex& index, QRect& textRect) const {
    const QString status = index.data(AssetListModel::StatusRole).toString();
    const double fraction = index.data(AssetListModel::ProgressRole).toDouble();
    const bool busy = index.data(AssetListModel::BusyRole).toBool();
    const bool problem = index.data(AssetListModel::ProblemRole).toBool();
    // The smaller font and the pen set below must not leak into the name, which paint measures and
    // draws with the same painter.
    painter->save();

    if (busy && fraction >= 0) {
        // A thin bar along the bottom of the text: the share of the transfer done.
        QRect track(textRect.left(), option.rect.bottom() - kSpacing - kBarHeight + 1,
                    textRect.width(), kBarHeight);
        painter->fillRect(track, option.palette.color(QPalette::Midlight));
        // The share is capped at 1 so the bar can't run past its track. A track of 200 pixels at
        // 0.25 is filled for 50; a negative fraction draws no bar at all.
        track.setWidth(static_cast<int>(track.width() * std::min(fraction, 1.0)));
        painter->fillRect(track, option.palette.color(QPalette::Highlight));
    }
    if (!status.isEmpty()) {
        // The status takes the right part of the text, at most half of it; the name the rest.
        QFont small = option.font;
        // A font sized in pixels reports a point size of -1, so the reduction is then made in
        // pixels: 13 becomes 11.
        if (option.font.pointSizeF() > 0) {
            small.setPointSizeF(option.font.pointSizeF() * 0.85);
        } else {
            small.setPixelSize(std::max(1, option.font.pixelSize() * 85 / 100));
        }
        painter->setFont(small);
        const QFontMetrics metrics(small);
        const QString shown = metrics.elidedText(status, Qt::ElideRight, textRect.width() / 2);
        QRect statusRect = textRect;
        // Only as wide as the elided text needs, so a short status leaves more than half to the
        // name.
        statusRect.setLeft(textRect.right() - metrics.horizontalAdvance(shown));
        painter->setPen(problem ? QColor(0xc0, 0x1c, 0x28)
                                : option.palette.color(QPalette::PlaceholderText));
        painter->drawText(statusRect, Qt::AlignVCenter | Qt::AlignRight, shown);
        textRect.setRight(statusRect.left() - 2 * kSpacing);
    }
    painter->restore();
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
        // Letting go away from an enabled button cancels the press. Returning false leaves the
        // event to the view.
        if (event->type() == QEvent::MouseButtonRelease) pressed_ = QPersistentModelIndex();
        return false;
    }
    if (event->type() == QEvent::MouseButtonRelease) {
        // A click counts only if the release lands on the button of the row where the press began.
        const bool clicked = pressed_.isValid() && pressed_ == index;
        // Cleared before the signal, so code that runs from it already finds no button held down.
        pressed_ = QPersistentModelIndex();
        if (clicked) emit UpdateRequested(index.row());
    } else {
        // Qt reports the second press of a quick pair as a double click, so that is taken as a
        // press too.
        pressed_ = QPersistentModelIndex(index);
    }
    return true;
}

}  // namespace cubbo_daemon
