#include "childsizingpanel.h"

#include <QChildEvent>
#include <QCoreApplication>

namespace {
const char *const BORDER_SPACING = "borderSpacing";
}

void SetBorderSpacing(QWidget *child, int iAround)
{
    child->setProperty(BORDER_SPACING, iAround);
}

TChildSizingPanel::TChildSizingPanel(QWidget *parent)
    : QFrame(parent)
{}

void TChildSizingPanel::setControlsPerLine(int iCount)
{
    iControlsPerLine = iCount;
    ScheduleArrange();
}

// Children come and go many at a time (a whole set of photos); arrange once they have settled.
void TChildSizingPanel::ScheduleArrange()
{
    if (bArrangePending)
        return;
    bArrangePending = true;
    QCoreApplication::postEvent(this, new QEvent(QEvent::LayoutRequest));
}

bool TChildSizingPanel::event(QEvent *event)
{
    if (event->type() == QEvent::LayoutRequest) {
        bArrangePending = false;
        ArrangeChildren();
    }
    return QFrame::event(event);
}

void TChildSizingPanel::childEvent(QChildEvent *event)
{
    QFrame::childEvent(event);
    if (event->added() || event->removed())
        ScheduleArrange();
}

void TChildSizingPanel::resizeEvent(QResizeEvent *event)
{
    QFrame::resizeEvent(event);
    ArrangeChildren();
}

void TChildSizingPanel::ArrangeChildren()
{
    if (iControlsPerLine < 1)
        return;
    QList<QWidget *> controls;
    for (QObject *child : children())
        if (auto *control = qobject_cast<QWidget *>(child); control && !control->isWindow())
            controls << control;
    if (controls.isEmpty())
        return;
    const QRect area = contentsRect();
    const int iLines = int((controls.size() + iControlsPerLine - 1) / iControlsPerLine);
    for (int i = 0; i < controls.size(); ++i) {
        const int iColumn = i % iControlsPerLine;
        const int iLine = i / iControlsPerLine;
        // Cell edges are rounded from the exact fractions so the cells tile without gaps.
        const int iLeft = area.left() + area.width() * iColumn / iControlsPerLine;
        const int iRight = area.left() + area.width() * (iColumn + 1) / iControlsPerLine;
        const int iTop = area.top() + area.height() * iLine / iLines;
        const int iBottom = area.top() + area.height() * (iLine + 1) / iLines;
        const int iSpace = controls[i]->property(BORDER_SPACING).toInt();
        controls[i]->setGeometry(QRect(iLeft, iTop, iRight - iLeft, iBottom - iTop)
                                     .adjusted(iSpace, iSpace, -iSpace, -iSpace));
    }
}
