#include "dravolib.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QLayout>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QWidget>

#include <climits>
#include <exception>
#include <stdexcept>
#include <vector>

namespace {

TMessageBoxAnswerer &Answerer()
{
    static TMessageBoxAnswerer answerer;
    return answerer;
}

// A docked child is one its parent's layout places; the layout may hold it in a nested layout.
bool LayoutHolds(QLayout *layout, QWidget *child)
{
    if (!layout)
        return false;
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem *item = layout->itemAt(i);
        if (item->widget() == child || LayoutHolds(item->layout(), child))
            return true;
    }
    return false;
}

bool IsDocked(QWidget *child)
{
    QLayout *layout = child->parentWidget()->layout();
    return layout && layout->isEnabled() && LayoutHolds(layout, child);
}

// Docking is the parent's layout at work: it is switched off and on for all children at once.
void SetDocking(QWidget *parent, bool bDocked)
{
    QLayout *layout = parent->layout();
    if (!layout || layout->isEnabled() == bDocked)
        return;
    layout->setEnabled(bDocked);
    if (bDocked) {
        // Catch up with any resize the parent had while its layout was off.
        layout->invalidate();
        layout->activate();
    }
}

struct TChildPlace
{
    QPointer<QWidget> child;
    QRect rect;
    bool bDocked;
};

// Parents whose children are being shaken. A second shake among the same children would take
// the first one's displaced control, or its switched-off docking, for home and restore that.
QSet<QWidget *> &ShakingParents()
{
    static QSet<QWidget *> parents;
    return parents;
}

} // namespace

void DravoLib_SetMessageBoxAnswerer(TMessageBoxAnswerer answerer)
{
    Answerer() = std::move(answerer);
}

QMessageBox::StandardButton
DravoLib_MessageBox(QMessageBox::Icon icon, const QString &sTitle, const QString &sMsg,
                    QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton,
                    const QList<QPair<QMessageBox::StandardButton, QString>> &captions)
{
    if (Answerer())
        return Answerer()(icon, sTitle, sMsg, buttons);
    QMessageBox box(icon, sTitle, sMsg, buttons, QApplication::activeWindow());
    box.setDefaultButton(defaultButton);
    for (const auto &[button, sCaption] : captions)
        if (QAbstractButton *shown = box.button(button))
            shown->setText(sCaption);
    return QMessageBox::StandardButton(box.exec());
}

bool Alert_User(const QString &sTitle, const QString &sMsg)
{
    try {
        return DravoLib_MessageBox(QMessageBox::Question, sTitle, sMsg,
                                   QMessageBox::Yes | QMessageBox::No,
                                   QMessageBox::Yes) == QMessageBox::Yes;
    } catch (const std::exception &e) {
        DravoLib_ErrorLog(QString::fromLocal8Bit(e.what()), QStringLiteral("Alert_User"));
        return false;
    }
}

void MyDelay(qint64 milliSecondsDelay)
{
    try {
        if (milliSecondsDelay <= 0 || !QCoreApplication::instance())
            return;
        // The event loop sleeps until the timer or an event wakes it; quitting the application
        // ends every running event loop, and so the wait, before the timer fires.
        QDeadlineTimer deadline(milliSecondsDelay, Qt::PreciseTimer);
        while (!deadline.hasExpired()) {
            QEventLoop loop;
            bool bTimedOut = false;
            const qint64 iStep = qMin<qint64>(deadline.remainingTime(), INT_MAX);
            QTimer::singleShot(int(iStep), Qt::PreciseTimer, &loop, [&] {
                bTimedOut = true;
                loop.quit();
            });
            loop.exec();
            if (!bTimedOut)
                return;
        }
    } catch (const std::exception &e) {
        DravoLib_ErrorLog(QString::fromLocal8Bit(e.what()), QStringLiteral("MyDelay"));
    }
}

QString ShakeShake(QWidget *Sender, int iLoop, int iDelay, int iDistance)
{
    QString sResult = QStringLiteral("FAIL");
    QWidget *parent = Sender ? Sender->parentWidget() : nullptr;
    if (parent && ShakingParents().contains(parent))
        return sResult;
    try {
        if (!parent)
            throw std::runtime_error("The control to shake has no parent");
        ShakingParents().insert(parent);
        struct TRelease
        {
            QWidget *parent;
            ~TRelease() { ShakingParents().remove(parent); }
        } release{parent};

        QPointer<QWidget> sender(Sender);
        const QRect home = Sender->geometry();
        std::vector<TChildPlace> places;
        for (QObject *object : parent->children())
            if (auto *child = qobject_cast<QWidget *>(object); child && !child->isWindow())
                places.push_back({child, child->geometry(), IsDocked(child)});

        // Undock every sibling where it stands, so that moving Sender moves nothing else.
        SetDocking(parent, false);
        for (const TChildPlace &place : places)
            place.child->setGeometry(place.rect);
        Sender->setGeometry(home);

        const int aOffsets[] = {iDistance, 0, -iDistance, 0};
        for (int iRound = 0; iRound < iLoop; ++iRound)
            for (const int iOffset : aOffsets) {
                MyDelay(iDelay);
                if (!sender)
                    throw std::runtime_error("The control was destroyed while being shaken");
                sender->move(home.left() + iOffset, home.top());
                QCoreApplication::processEvents();
            }
        if (!sender) // the parent goes with it
            throw std::runtime_error("The control was destroyed while being shaken");

        bool bAnyDocked = false;
        for (const TChildPlace &place : places)
            bAnyDocked = bAnyDocked || place.bDocked;
        for (const TChildPlace &place : places)
            if (place.child)
                place.child->setGeometry(place.rect);
        SetDocking(parent, bAnyDocked);
        sResult = QStringLiteral("OK");
    } catch (const std::exception &e) {
        DravoLib_ErrorLog(QString::fromLocal8Bit(e.what()), QStringLiteral("ShakeShake"));
    }
    return sResult;
}
