// The browser choice, the wait mode and the estimate prompt, kept in the "Settings" folder.
#pragma once

#include <QList>
#include <QPair>
#include <QString>

// "OK" when it ran to the end, "FAIL" otherwise (the failure is logged).
QString Settings_Load();
// "OK" when both files were written; "FAIL" while a load runs or when a write failed.
QString Settings_Save();

// Choices added since, in "Options.txt" beside them (name=value lines), so that the two files
// above keep their exact form: whether estimates send photos at full size.
QString Options_Load();
QString Options_Save();

// One value of "Options.txt" ("" when it holds none), and a change of some of its values with
// the rest kept; the file is replaced whole. "OK" or "FAIL" (the failure is logged).
QString Options_Value(const QString &sName);
QString Options_Set(const QList<QPair<QString, QString>> &values);
