#include "app/portlist.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>

namespace {

// Name and description in two columns: the names are all "COMn", so a column
// of their width keeps the descriptions lined up.
class PortItemDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override
    {
        QStyleOptionViewItem item = option;
        initStyleOption(&item, index);
        const QString name = item.text;
        item.text.clear();
        const QWidget *widget = item.widget;
        QStyle *style = widget ? widget->style() : QApplication::style();
        // Background, selection and focus as the style draws them; the text is ours.
        style->drawControl(QStyle::CE_ItemViewItem, &item, painter, widget);

        const QRect text = style->subElementRect(QStyle::SE_ItemViewItemText, &item, widget);
        const bool selected = item.state & QStyle::State_Selected;
        const QPalette::ColorGroup group =
            item.state & QStyle::State_Enabled ? QPalette::Normal : QPalette::Disabled;
        painter->save();
        painter->setFont(item.font);
        painter->setPen(
            item.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text));
        const int flags = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine;
        painter->drawText(text, flags, name);
        const QString description = index.data(TPortList::DescriptionRole).toString();
        if (!description.isEmpty())
            painter->drawText(text.adjusted(nameColumn(item.fontMetrics), 0, 0, 0), flags,
                              description);
        painter->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        const QString description = index.data(TPortList::DescriptionRole).toString();
        if (!description.isEmpty()) {
            QStyleOptionViewItem item = option;
            initStyleOption(&item, index);
            const QFontMetrics &metrics = item.fontMetrics;
            size.rwidth() += nameColumn(metrics) - metrics.horizontalAdvance(item.text) +
                             metrics.horizontalAdvance(description);
        }
        return size;
    }

private:
    static int nameColumn(const QFontMetrics &metrics)
    {
        return metrics.horizontalAdvance(QStringLiteral("COM8")) +
               2 * metrics.horizontalAdvance(u'M');
    }
};

} // namespace

TPortList::TPortList(QWidget *parent) : QComboBox(parent)
{
    setItemDelegate(new PortItemDelegate(this));
}

void TPortList::setDescription(int index, const QString &description, const QString &devicePath)
{
    setItemData(index, description, DescriptionRole);
    setItemData(index, devicePath, Qt::ToolTipRole);
    // A screen reader reads the entry as it is seen in the opened list.
    setItemData(index,
                description.isEmpty()
                    ? QVariant()
                    : QVariant(itemText(index) + QStringLiteral(", ") + description),
                Qt::AccessibleTextRole);
}

QString TPortList::description(int index) const
{
    return itemData(index, DescriptionRole).toString();
}

int TPortList::popupWidthHint() const
{
    QAbstractItemView *list = view();
    int width = list->sizeHintForColumn(0);
    width += 2 * list->frameWidth();
    if (count() > maxVisibleItems())
        width += list->verticalScrollBar()->sizeHint().width();
    return width;
}

void TPortList::showPopup()
{
    if (OnDropDown)
        OnDropDown();
    // The list's minimum width carries over to the pop-up around it, which Qt
    // otherwise makes exactly as wide as the control.
    view()->setMinimumWidth(popupWidthHint());
    QComboBox::showPopup();
}
