#include "estimate/zozadiviv.h"

#include "DravoLib/dravolib.h"
#include "app/asyncprocess.h"
#include "app/unit1.h"

#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QProcess>

#include <stdexcept>

namespace {

const qint64 READ_BYTES = 2048;

int giTimeLimitMs = 0;

int TimeLimitMs()
{
    return giTimeLimitMs > 0 ? giTimeLimitMs : QUANDLE_ZOZADIVIV_TIME_LIMIT_SECONDS * 1000;
}

// CR LF, CR and LF end a line; text after the last line end is a line too.
QStringList OutputLines(const QByteArray &output)
{
    QString sText = QString::fromUtf8(output);
    sText.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    sText.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    if (sText.endsWith(QLatin1Char('\n')))
        sText.chop(1);
    return sText.isEmpty() ? QStringList() : sText.split(QLatin1Char('\n'));
}

} // namespace

QString QuotedArgument(const QString &sText)
{
    QString sQuoted = QStringLiteral("\"");
    int iBackslashes = 0;
    for (const QChar c : sText) {
        if (c == QLatin1Char('\\')) {
            ++iBackslashes;
            continue;
        }
        if (c == QLatin1Char('"'))
            sQuoted += QString(iBackslashes * 2 + 1, QLatin1Char('\\'));
        else
            sQuoted += QString(iBackslashes, QLatin1Char('\\'));
        sQuoted += c;
        iBackslashes = 0;
    }
    return sQuoted + QString(iBackslashes * 2, QLatin1Char('\\')) + QLatin1Char('"');
}

QString TCommandLine::Text() const
{
    QString sText = sProgram.contains(QLatin1Char(' '))
                        ? QLatin1Char('"') + sProgram + QLatin1Char('"')
                        : sProgram;
    for (const QString &sArgument : arguments)
        sText += QLatin1Char(' ') + QuotedArgument(sArgument);
    return sText;
}

void SetZozadivivTimeLimit(int iMilliseconds)
{
    giTimeLimitMs = iMilliseconds;
}

void RunExternalAppInMemo(const TCommandLine &DosApp, QPlainTextEdit *AMemo)
{
    QProcess process;
    HideConsoleWindow(process);
    process.setProgram(DosApp.sProgram);
#ifdef Q_OS_WIN
    // Windows gets the one command line, as built: Qt puts the quoted program and one space in
    // front of the arguments' part.
    process.setNativeArguments(
        DosApp.Text().mid(TCommandLine{DosApp.sProgram, {}}.Text().size() + 1));
#else
    process.setArguments(DosApp.arguments);
#endif
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start();
    if (!process.waitForStarted())
        throw std::runtime_error(
            ("Failed to execute " + DosApp.sProgram + ": " + process.errorString()).toStdString());

    // The caller waits for the whole answer; a program that never ends is ended at the limit.
    QByteArray output;
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        while (process.bytesAvailable() > 0)
            output += process.read(READ_BYTES);
        if (process.state() == QProcess::NotRunning)
            break;
        const qint64 iLeft = TimeLimitMs() - clock.elapsed();
        if (iLeft <= 0) {
            process.kill();
            process.waitForFinished();
            throw std::runtime_error(QStringLiteral("%1 did not end within %2 s and was ended")
                                         .arg(DosApp.sProgram)
                                         .arg(TimeLimitMs() / 1000.0)
                                         .toStdString());
        }
        if (!process.waitForReadyRead(int(qMin<qint64>(iLeft, 100))))
            process.waitForFinished(0);
    }
    while (process.bytesAvailable() > 0)
        output += process.read(READ_BYTES);
    for (const QString &sLine : OutputLines(output))
        MemoAddLine(AMemo, sLine);
}

QString AskChatGPT(const QString &sPrompt, const QString &sCSVPNEImages)
{
    try {
        TformMain *form = formMain;
        MemoSetText(form->memoGPT, QString());
        TCommandLine command{gsEstimatorPath, {sPrompt}};
        if (!sCSVPNEImages.isEmpty())
            command.arguments << sCSVPNEImages;
        // The component is made ready for such a run, but the run is made here.
        form->aProcEstimator->Executable = command.sProgram;
        form->aProcEstimator->Parameters = command.arguments;
        RunExternalAppInMemo(command, form->memoGPT);
        Log(command.Text());
        return MemoText(form->memoGPT);
    } catch (const std::exception &e) {
        ErrorLog(gsLogDataPath_Error, FailureText(e), QStringLiteral("AskChatGPT"));
    }
    return {};
}

void TformMain::btnGPTClick()
{
    const QString sAnswer = AskChatGPT(MemoText(memoDesc), QString());
    DravoLib_MessageBox(QMessageBox::NoIcon, QCoreApplication::applicationName(), sAnswer,
                        QMessageBox::Ok, QMessageBox::Ok);
}

void TformMain::Button1Click() {}

void TformMain::aProcEstimatorReadData(QObject *)
{
    try {
        for (const QString &sLine : aProcEstimator->ReadLines()) {
            Log(QStringLiteral("aProcEstimatorReadDataAhhhh:") + sLine);
            if (!sLine.contains(QLatin1String("\"total_tokens\":")))
                continue;
            Log(QStringLiteral("aProcEstimatorReadData_Return:") +
                StrExt(sLine, QStringLiteral("\"total_tokens\":"), QStringLiteral("\r\n")));
            MemoAddLine(memoGPT, StrExt(sLine, QStringLiteral("FaceBook_Listing_Start:["),
                                        QStringLiteral("]")));
        }
    } catch (const std::exception &e) {
        ErrorLog(gsLogDataPath_Error, FailureText(e), QStringLiteral("aProcEstimatorReadData"));
    }
}

QString ebayCatGet()
{
    try {
        TformMain *form = formMain;
        // The candidates go as the memo holds them, its first line "memoEbay" included.
        const QString sQuestion =
            QStringLiteral("This is the description of the item: [") + MemoText(form->memoDesc) +
            QStringLiteral("] What would be the best fitting category from "
                           "these [") +
            MemoText(form->memoEbay) + QStringLiteral("]? Please respond with Answer:[]");
        const QString sAnswer = AskChatGPT(sQuestion, QString());
        Log(QStringLiteral("ebayCatGet_Result:") + sAnswer);
        const QString sCategory = StrExt(sAnswer, QStringLiteral("Answer:["), QStringLiteral("]"));
        Log(QStringLiteral("ebayCatGet_Result:") + sCategory);
        MemoAddLine(form->memoEbay, sCategory);
    } catch (const std::exception &e) {
        ErrorLog(gsLogDataPath_Error, FailureText(e), QStringLiteral("ebayCatGet"));
    }
    return {};
}
