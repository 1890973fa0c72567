// Text files as lists of lines, and the failures that end a guarded routine.
#pragma once

#include <QString>
#include <QStringList>

#include <exception>

// Ends the current routine with a failure; its guard logs sMsg.
[[noreturn]] void Fail(const QString &sMsg);
// The message of a caught failure.
QString FailureText(const std::exception &e);

// The file's lines: breaks are CR LF, CR or LF, and a break at the very end makes no extra
// line. Fails when the file cannot be read.
QStringList LoadLines(const QString &sPNE);
// Replaces the file atomically with the lines, each ended by CR LF, in UTF-8 without a
// byte-order mark. Fails when it cannot be written.
void SaveLines(const QString &sPNE, const QStringList &lines);
// Lines of a text in the same way as LoadLines.
QStringList TextLines(const QString &sText);

// Reads a yes/no value: a number (non-zero is true) or True/False in any letter case.
// Fails on anything else, the empty text included.
bool StrToBool(const QString &sValue);
