// Files and folders of the workspace: text files as lists of lines.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// Creates one folder level, and only when it is missing, so nothing in it is ever touched.
// Fails when it cannot be created.
void CreateFolderIfMissing(const QString &sFolder);

// The file's bytes. Fails when the file cannot be read.
QByteArray LoadBytes(const QString &sPNE);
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
