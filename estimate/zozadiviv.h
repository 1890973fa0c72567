// The second way of asking the language model: the Zozadiviv companion, run to its end with the
// question (and a photo list) on its command line, its output collected in a memo.
#pragma once

#include <QString>
#include <QStringList>

class QPlainTextEdit;

// A program and its arguments, and the one command line Windows gets for them.
struct TCommandLine
{
    QString sProgram;
    QStringList arguments;

    // The program (in quotes when it holds a space), then each argument quoted by the Windows
    // rule. What Windows is given, and what the log shows on every platform.
    QString Text() const;
};

// One argument in double quotes: a quote inside becomes \", and a run of backslashes before a
// quote or before the closing quote is doubled, so that the program reads the text exactly.
QString QuotedArgument(const QString &sText);

// Runs the Zozadiviv with the question and, when not empty, the photo list; returns everything
// it printed (the text of memoGPT), or empty text when it could not be run or did not end in
// time. Holds the GUI thread meanwhile.
QString AskChatGPT(const QString &sPrompt, const QString &sCSVPNEImages);

// Runs the command, waits for it to end (no longer than the time limit, then it is ended) and
// appends the lines it printed to AMemo. Throws when it cannot be started or runs too long.
void RunExternalAppInMemo(const TCommandLine &DosApp, QPlainTextEdit *AMemo);

// The eBay category question: asks which collected candidate fits the description best and adds
// the answer to memoEbay. Its text result is never set.
QString ebayCatGet();

// Overrides the time limit of a Zozadiviv run; 0 restores the build setting. For tests.
void SetZozadivivTimeLimit(int iMilliseconds);
