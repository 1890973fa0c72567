// Files and folders of the workspace: text files as lists of lines.
#pragma once

#include <QByteArray>
#include <QSaveFile>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

// Makes the file object a save writes through; tests give one that fails on purpose.
using TSaveFileFactory = std::function<std::unique_ptr<QSaveFile>(const QString &sPNE)>;

// Creates one folder level, and only when it is missing, so nothing in it is ever touched.
// Fails when it cannot be created.
void CreateFolderIfMissing(const QString &sFolder);

// The file's bytes. Fails when the file cannot be read.
QByteArray LoadBytes(const QString &sPNE);
// The file's lines: breaks are CR LF, CR or LF, and a break at the very end makes no extra
// line. Fails when the file cannot be read.
QStringList LoadLines(const QString &sPNE);
// Replaces the file atomically with the bytes: written beside it and renamed over it only when
// whole, so a crash or a full disk leaves the old file or the new one, never half of one.
// beforeCommit may fail to keep the old file. Fails when the file cannot be written.
void SaveBytes(const QString &sPNE, const QByteArray &bytes, const TSaveFileFactory &factory = {},
               const std::function<void()> &beforeCommit = {});
// Replaces the file atomically with the lines, each ended by CR LF, in UTF-8 without a
// byte-order mark. Fails when it cannot be written.
void SaveLines(const QString &sPNE, const QStringList &lines);
// Lines of a text in the same way as LoadLines.
QStringList TextLines(const QString &sText);

// Reads a yes/no value: a number (non-zero is true) or True/False in any letter case.
// Fails on anything else, the empty text included.
bool StrToBool(const QString &sValue);
