#include "image.h"

#include <QMouseEvent>
#include <QPainter>

TImage::TImage(QWidget *parent)
    : QWidget(parent)
{}

void TImage::setPicture(const QPixmap &pixmap)
{
    pixPicture = pixmap;
    update();
}

void TImage::setCenter(bool bOn)
{
    bCenter = bOn;
    update();
}

void TImage::setStretch(bool bOn)
{
    bStretch = bOn;
    update();
}

void TImage::setProportional(bool bOn)
{
    bProportional = bOn;
    update();
}

QRect TImage::PictureRect() const
{
    if (pixPicture.isNull())
        return {};
    QSize size = pixPicture.deviceIndependentSize().toSize();
    if (bStretch)
        size = bProportional ? size.scaled(this->size(), Qt::KeepAspectRatio) : this->size();
    else if (bProportional && (size.width() > width() || size.height() > height()))
        size = size.scaled(this->size(), Qt::KeepAspectRatio);
    QRect rect(QPoint(0, 0), size);
    if (bCenter)
        rect.moveCenter(this->rect().center());
    return rect;
}

void TImage::SetBackground(const QColor &color)
{
    background = color;
    update();
}

void TImage::SetPlaceholder(const QString &sText)
{
    sPlaceholder = sText;
    update();
}

void TImage::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    if (background.isValid())
        painter.fillRect(rect(), background);
    if (pixPicture.isNull()) {
        if (!sPlaceholder.isEmpty()) {
            painter.setPen(palette().color(QPalette::PlaceholderText));
            painter.drawText(rect(), Qt::AlignCenter | Qt::TextWordWrap, sPlaceholder);
        }
        return;
    }
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawPixmap(PictureRect(), pixPicture);
}

void TImage::mouseReleaseEvent(QMouseEvent *event)
{
    QWidget::mouseReleaseEvent(event);
    emit MouseUp(this, event->button(), event->modifiers(), event->position().toPoint());
}
