// The browser choice, the wait mode and the estimate prompt, kept in the "Settings" folder.
#pragma once

#include <QHash>
#include <QList>
#include <QPair>
#include <QString>

// "OK" when it ran to the end, "FAIL" otherwise (the failure is logged).
QString Settings_Load();
// "OK" when both files were written; "FAIL" while a load runs or when a write failed.
QString Settings_Save();

// Choices added since, in "Options.txt" beside them (name=value lines), so that the two files
// above keep their exact form: whether estimates send photos at full size, and the seller's
// country. A workspace that had no prompt of its own at start-up asks the estimate in that
// country's currency.
QString Options_Load();

// The values of "Options.txt" by name (none when it is missing), and a change of some of them,
// each in its line's place, the rest kept; the file is replaced whole. "OK" or "FAIL" (logged).
QHash<QString, QString> Options_Values();
QString Options_Set(const QList<QPair<QString, QString>> &values);

// Each writes its own line in place, keeping every other line: "OK", or "FAIL" (logged).
QString Options_Save(); // whether photos go at full size
QString Options_SaveCountry();

// The seller's country, as the code of its Gumtree ("AU", "GB"): what the posting companions
// are told.
QString GumtreeCountry();
