// A panel that lays out its child controls itself, a given number to a line, left to right
// then top to bottom, scaling them both ways so that together they fill the panel.
#pragma once

#include <QFrame>

// Space a child keeps free on each side of it inside its cell.
void SetBorderSpacing(QWidget *child, int iAround);

class TChildSizingPanel : public QFrame
{
    Q_OBJECT
    Q_PROPERTY(int controlsPerLine READ controlsPerLine WRITE setControlsPerLine)

public:
    explicit TChildSizingPanel(QWidget *parent = nullptr);

    int controlsPerLine() const { return iControlsPerLine; }
    void setControlsPerLine(int iCount);
    // Lays the children out again once events are next handled: after they were reordered.
    void ScheduleArrange();

protected:
    bool event(QEvent *event) override;
    void childEvent(QChildEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void ArrangeChildren();

    int iControlsPerLine = 0;
    bool bArrangePending = false;
};
