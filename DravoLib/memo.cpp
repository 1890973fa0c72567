#include "dravolib.h"

#include <QComboBox>
#include <QPlainTextEdit>
#include <QTextDocument>
#include <QThread>

namespace {

// The editor keeps a line break as LF; CR LF and a bare CR both stand for one.
QString EditorBreaks(QString sText)
{
    sText.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    sText.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return sText;
}

void AppendLine(QPlainTextEdit *memo, const QString &sText)
{
    Q_ASSERT(QThread::currentThread() == memo->thread());
    memo->appendPlainText(sText);
}

} // namespace

void MemoAddLine(QPlainTextEdit *memo, const QString &sLine)
{
    if (!memo)
        return;
    const QString sText = EditorBreaks(sLine);
    if (QThread::currentThread() == memo->thread()) {
        AppendLine(memo, sText);
        return;
    }
    // Widgets may only be touched on their own thread; the call is dropped if the memo is gone.
    QMetaObject::invokeMethod(
        memo, [memo, sText] { AppendLine(memo, sText); }, Qt::QueuedConnection);
}

QString MemoText(const QPlainTextEdit *memo)
{
    // The raw text, not toPlainText(), which also turns no-break spaces into spaces and line
    // separators into line breaks. Lines (blocks) are joined by the paragraph separator.
    return memo->document()->toRawText().replace(QChar(QChar::ParagraphSeparator),
                                                 QStringLiteral("\r\n"));
}

void MemoSetText(QPlainTextEdit *memo, const QString &sText)
{
    memo->setPlainText(EditorBreaks(sText));
}

void ComboSetText(QComboBox *combo, const QString &sText)
{
    combo->setCurrentIndex(sText.isEmpty() ? -1 : combo->findText(sText, Qt::MatchFixedString));
}
