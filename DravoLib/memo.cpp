#include "dravolib.h"

#include <QPlainTextEdit>
#include <QPointer>
#include <QThread>

void MemoAddLine(QPlainTextEdit *memo, const QString &sLine)
{
    if (!memo)
        return;
    QString sText = sLine;
    sText.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    sText.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    if (QThread::currentThread() == memo->thread()) {
        memo->appendPlainText(sText);
        return;
    }
    // Widgets may only be touched on their own thread; the call is dropped if the memo is gone.
    QMetaObject::invokeMethod(
        memo, [memo, sText] { memo->appendPlainText(sText); }, Qt::QueuedConnection);
}
