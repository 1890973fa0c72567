// What a companion reports is not lost when Quandle is gone before it reads it. The posting
// assistant leaves the lines it prints in its launch's report file, beside the journal, before it
// prints them; the launched listing is kept beside that from the launch on. A run that ends with
// Quandle there forgets both; a report left at a start is recorded then.
#pragma once

#include "posting/listing.h"

#include <QString>

// "Temp/Logs/Reported/<launch>.txt": where the launch's companion leaves its report.
QString ReportPNE(const QString &sLaunch);

// Keeps the launch's listing until its run is over. Failures are logged: the sale goes ahead.
void KeepLaunchListing(const QString &sLaunch, const QString &sMarketplace,
                       const TListing &listing);
// The run is over and its output handled: once what it recorded is saved, its files go.
void ForgetLaunch(const QString &sLaunch);

// The listing as kept, and back; the marketplace beside it.
QByteArray LaunchListingBytes(const QString &sMarketplace, const TListing &listing);
bool ReadLaunchListing(const QByteArray &bytes, QString &sMarketplace, TListing &listing);

// Start-up, before the journal is read for uncertain posts: every sale a report left tells of and
// the journal does not show as handled is recorded, journaled and told; every file left goes.
// False when none was left, as at most starts: the journal is then as it was.
bool RecordLeftReports();
