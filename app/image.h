// A picture control: shows a picture stretched, centred and with its proportions kept as asked,
// keeps a hint (its tool tip) and reports the mouse button released over it. Pressed and moved
// past the drag distance, it reports a drag instead, and the release ends that drag.
#pragma once

#include <QColor>
#include <QPixmap>
#include <QWidget>

class TImage : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(QPixmap picture READ picture WRITE setPicture)
    Q_PROPERTY(bool center READ center WRITE setCenter)
    Q_PROPERTY(bool stretch READ stretch WRITE setStretch)
    Q_PROPERTY(bool proportional READ proportional WRITE setProportional)

public:
    explicit TImage(QWidget *parent = nullptr);

    QPixmap picture() const { return pixPicture; }
    void setPicture(const QPixmap &pixmap);
    bool center() const { return bCenter; }
    void setCenter(bool bOn);
    bool stretch() const { return bStretch; }
    void setStretch(bool bOn);
    bool proportional() const { return bProportional; }
    void setProportional(bool bOn);

    // The hint shown over the control; photos keep their full file name here.
    QString Hint() const { return toolTip(); }
    void SetHint(const QString &sHint) { setToolTip(sHint); }

    // Where the picture is drawn inside the control.
    QRect PictureRect() const;

    // Painted behind the picture (none when invalid), and the text shown while there is none.
    void SetBackground(const QColor &color);
    void SetPlaceholder(const QString &sText);

    // A short word drawn in a corner over the picture; none when empty.
    QString Mark() const { return sMark; }
    void SetMark(const QString &sText);
    // Drawn raised, as while it is being carried to another place.
    bool Lifted() const { return bLifted; }
    void SetLifted(bool bOn);
    // Ends a drag under way without a report: the release that follows is no click either.
    void CancelDrag();

signals:
    // Not for the right button when the control has a menu of its own: that button opens it.
    void MouseUp(TImage *sender, Qt::MouseButton button, Qt::KeyboardModifiers shift, QPoint at);
    void MouseDrag(TImage *sender, QPoint globalAt);
    void DragEnd(TImage *sender);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QPixmap pixPicture;
    bool bCenter = false;
    bool bStretch = false;
    bool bProportional = false;
    QColor background;
    QString sPlaceholder;
    QString sMark;
    bool bLifted = false;
    QPoint pressedAt;
    bool bPressed = false;
    bool bDragging = false;
    bool bDragCancelled = false;
};
