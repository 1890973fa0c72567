#include "image.h"

#include <QApplication>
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
    if (!pixPicture.isNull()) {
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawPixmap(PictureRect(), pixPicture);
    }
    const QColor highlight = palette().color(QPalette::Highlight);
    if (bLifted) {
        painter.fillRect(rect(), QColor(255, 255, 255, 90));
        painter.setPen(QPen(highlight, 3));
        painter.drawRect(rect().adjusted(1, 1, -2, -2));
    } else if (hasFocus()) {
        painter.setPen(QPen(highlight, 2, Qt::DashLine));
        painter.drawRect(rect().adjusted(1, 1, -1, -1));
    }
    if (!sMark.isEmpty()) {
        QFont font = painter.font();
        font.setBold(true);
        painter.setFont(font);
        const QFontMetrics metrics(font);
        const QRect picture = pixPicture.isNull() ? rect() : PictureRect().intersected(rect());
        QRect badge(picture.topLeft() + QPoint(4, 4),
                    QSize(metrics.horizontalAdvance(sMark) + 10, metrics.height() + 2));
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0, 0, 0, 160));
        painter.drawRoundedRect(badge, 4, 4);
        painter.setPen(Qt::white);
        painter.drawText(badge, Qt::AlignCenter, sMark);
    }
}

void TImage::SetMark(const QString &sText)
{
    if (sMark == sText)
        return;
    sMark = sText;
    update();
}

void TImage::SetLifted(bool bOn)
{
    bLifted = bOn;
    update();
}

void TImage::CancelDrag()
{
    bPressed = bDragging = false;
    bDragCancelled = true;
}

void TImage::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    bPressed = bDragging = false;
}

void TImage::mousePressEvent(QMouseEvent *event)
{
    QWidget::mousePressEvent(event);
    bPressed = event->button() == Qt::LeftButton;
    bDragging = bDragCancelled = false;
    pressedAt = event->position().toPoint();
}

void TImage::mouseMoveEvent(QMouseEvent *event)
{
    QWidget::mouseMoveEvent(event);
    if (!bPressed || !(event->buttons() & Qt::LeftButton))
        return;
    if (!bDragging && (event->position().toPoint() - pressedAt).manhattanLength() <
                          QApplication::startDragDistance())
        return;
    bDragging = true;
    emit MouseDrag(this, event->globalPosition().toPoint());
}

void TImage::mouseReleaseEvent(QMouseEvent *event)
{
    QWidget::mouseReleaseEvent(event);
    const bool bDragged = bDragging;
    const bool bCancelled = bDragCancelled;
    bPressed = bDragging = bDragCancelled = false;
    if (bDragged)
        return emit DragEnd(this);
    if (bCancelled)
        return;
    if (event->button() == Qt::RightButton && contextMenuPolicy() == Qt::CustomContextMenu)
        return;
    emit MouseUp(this, event->button(), event->modifiers(), event->position().toPoint());
}

void TImage::focusInEvent(QFocusEvent *event)
{
    QWidget::focusInEvent(event);
    update();
}

void TImage::focusOutEvent(QFocusEvent *event)
{
    QWidget::focusOutEvent(event);
    update();
}
