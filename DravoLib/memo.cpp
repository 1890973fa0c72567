#include "dravolib.h"

#include <QComboBox>
#include <QPlainTextEdit>
#include <QThread>

namespace {

// The editor keeps a line break as LF; CR LF and a bare CR both stand for one.
QString EditorBreaks(QString sText)
{
    sText.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    sText.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return sText;
}

} // namespace

void MemoAddLine(QPlainTextEdit *memo, const QString &sLine)
{
    if (!memo)
        return;
    const QString sText = EditorBreaks(sLine);
    if (QThread::currentThread() == memo->thread()) {
        memo->appendPlainText(sText);
        return;
    }
    // Widgets may only be touched on their own thread; the call is dropped if the memo is gone.
    QMetaObject::invokeMethod(
        memo, [memo, sText] { memo->appendPlainText(sText); }, Qt::QueuedConnection);
}

QString MemoText(const QPlainTextEdit *memo)
{
    return memo->toPlainText().replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
}

void MemoSetText(QPlainTextEdit *memo, const QString &sText)
{
    memo->setPlainText(EditorBreaks(sText));
}

void ComboSetText(QComboBox *combo, const QString &sText)
{
    combo->setCurrentIndex(sText.isEmpty() ? -1 : combo->findText(sText, Qt::MatchFixedString));
}
