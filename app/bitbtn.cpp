/*
 * Builds the button's icon from a strip of equal-width pictures laid side by side, and lets Return
 * or Enter click the button. setGlyph and setNumGlyphs each store their value and then rebuild the
 * icon through updateIcon, so they work in either order.
 */
#include "app/bitbtn.h"

#include <QBitmap>
#include <QIcon>
#include <QKeyEvent>

TBitBtn::TBitBtn(QWidget *parent) : QPushButton(parent)
{
    setAutoDefault(false);
    setDefault(false);
}

void TBitBtn::setGlyph(const QPixmap &glyph)
{
    glyph_ = glyph;
    updateIcon();
}

void TBitBtn::setNumGlyphs(int count)
{
    // A count below 1 becomes 1, which also keeps updateIcon from dividing by zero.
    numGlyphs_ = std::max(1, count);
    updateIcon();
}

void TBitBtn::keyPressEvent(QKeyEvent *event)
{
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    const auto held =
        event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
    // Auto-repeat is ignored, so holding Enter down clicks only once.
    if (enter && !held && !event->isAutoRepeat()) {
        click();
        return;
    }
    QPushButton::keyPressEvent(event);
}

void TBitBtn::updateIcon()
{
    if (glyph_.isNull()) {
        setIcon(QIcon());
        return;
    }
    const QImage image = glyph_.toImage();
    const QColor transparent = image.pixelColor(0, image.height() - 1);
    // For example, a 32-pixel strip with 2 glyphs gives 16-pixel pictures: normal from x 0,
    // disabled from x 16.
    const int width = glyph_.width() / numGlyphs_;

    auto picture = [&](int index) {
        QPixmap part = glyph_.copy(index * width, 0, width, glyph_.height());
        part.setMask(part.createMaskFromColor(transparent, Qt::MaskInColor));
        return part;
    };

    QIcon icon;
    icon.addPixmap(picture(0), QIcon::Normal);
    if (numGlyphs_ > 1)
        icon.addPixmap(picture(1), QIcon::Disabled);
    setIcon(icon);
    setIconSize(QSize(width, glyph_.height()));
}
