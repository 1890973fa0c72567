#include "app/memo.h"

TMemo::TMemo(QWidget *parent)
    : QPlainTextEdit(parent)
{
    // At a fractional scale the text area, rounded out to whole pixels, can cover the frame's
    // bottom or right edge: it keeps a pixel clear of them.
    const qreal fScale = devicePixelRatioF();
    if (!qFuzzyCompare(fScale, qreal(qRound(fScale))))
        setViewportMargins(0, 0, 1, 1);
}
