// What the companion programs are given, and the ready-made commands the log shows for running
// them by hand. Pure: no window, no process.
#pragma once

#include "posting/listing.h"

#include <QString>
#include <QStringList>

// The photo list: full file names joined by commas, unquoted.
QString PhotoList(const TListing &listing);

// Facebook Marketplace: photo list, title, description, price, condition index, tags, category
// index, "RELIST" or "NEWSALE".
QStringList FacebookArguments(const TListing &listing);

// Gumtree: photo list, title, description, price, "New" or "Used", "RELIST" or "NEWSALE", "Edge"
// or "Chrome", the temporary folder, "WAIT" or "JUSTGO".
QStringList GumtreeArguments(const TListing &listing, bool bEdge, const QString &sTempDataPath,
                             bool bWait);

// "Test Yourself: dotnet run" and two spaces, then the first seven Facebook values quoted.
QString FacebookTestLine(const QStringList &arguments);
// "Test Yourself GumTree: dotnet run" and two spaces, then the first five Gumtree values quoted,
// a space and the quoted mode word.
QString GumtreeTestLine(const QStringList &arguments);
// "dotnet run " and every argument followed by CR LF.
QString DotnetRunLines(const QStringList &arguments);
// Each value in double quotes, separated by single spaces.
QString QuotedValues(const QStringList &values);
