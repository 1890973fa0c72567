#include "posting/reports.h"

#include "DravoLib/dravolib.h"
#include "app/stringgrid.h"
#include "app/textfile.h"
#include "app/unit1.h"
#include "posting/journal.h"
#include "posting/output.h"
#include "register/gridfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <map>

namespace {

QString ReportsFolder()
{
    return gsLogDataPath + QStringLiteral("Reported") + QDir::separator();
}

QString ListingPNE(const QString &sLaunch)
{
    return ReportsFolder() + sLaunch + QStringLiteral(".listing.json");
}

// Launch ids are the program's own; a file of another name is no report of ours.
bool IsLaunchId(const QString &sLaunch)
{
    return !sLaunch.isEmpty() && sLaunch.size() <= 16 &&
           std::all_of(sLaunch.begin(), sLaunch.end(), [](QChar c) {
               return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z');
           });
}

void RemoveLaunchFiles(const QString &sLaunch)
{
    QFile::remove(ReportPNE(sLaunch));
    QFile::remove(ListingPNE(sLaunch));
}

void JournalRecovered(const QString &sLaunch, const QString &sMarketplace, const QString &sEvent,
                      const QString &sUID, const QString &sTitle, const QString &sDetail)
{
    JournalEvent(
        {QDateTime::currentDateTime(), sLaunch, sMarketplace, sEvent, sUID, sTitle, sDetail});
}

// Records the sale one report tells of; false when it tells of none.
bool RecordReport(const QString &sLaunch, const QString &sMarketplace, TListing listing,
                  const QStringList &lines)
{
    const auto told = [sMarketplace, sTitle = listing.sTitle, sLaunch](const TRecorded &recorded) {
        ShowStatus(PostedReport(sMarketplace, sTitle, recorded) +
                   QStringLiteral(" It was posted after Quandle had closed, and is recorded now."));
        ForgetLaunch(sLaunch);
    };
    for (const QString &sLine : lines) {
        if (sMarketplace == QLatin1String("Facebook Marketplace")) {
            const std::optional<TFacebookListing> line = FacebookListingLine(sLine);
            if (!line)
                continue;
            JournalRecovered(sLaunch, sMarketplace, QStringLiteral("posted"), line->sId,
                             listing.sTitle, line->sId);
            RecordFacebookSale(listing, *line, told);
        } else {
            if (!sLine.contains(QStringLiteral("GumTree_Listing_Complete")))
                continue;
            SettleGumtreeUID(listing);
            JournalRecovered(
                sLaunch, sMarketplace, QStringLiteral("posted"), listing.sUID, listing.sTitle,
                StrExt(sLine, QStringLiteral("GumTree_Listing_Start:["), QStringLiteral("]")));
            RecordGumtreeSale(
                listing,
                StrExt(sLine, QStringLiteral("GumTree_Listing_Start:["), QStringLiteral("]")),
                told);
        }
        JournalRecovered(sLaunch, sMarketplace, QStringLiteral("ended"), listing.sUID,
                         listing.sTitle, QStringLiteral("recorded at the next start"));
        return true;
    }
    return false;
}

} // namespace

QString ReportPNE(const QString &sLaunch)
{
    return ReportsFolder() + sLaunch + QStringLiteral(".txt");
}

QByteArray LaunchListingBytes(const QString &sMarketplace, const TListing &listing)
{
    const QJsonObject object{
        {"marketplace", sMarketplace},    {"photos", QJsonArray::fromStringList(listing.photos)},
        {"title", listing.sTitle},        {"description", listing.sDesc},
        {"price", listing.sPrice},        {"condition", listing.iCond},
        {"conditionText", listing.sCond}, {"tags", listing.sTags},
        {"category", listing.iCategory},  {"categoryText", listing.sCategory},
        {"relist", listing.bReList},      {"uid", listing.sUID},
        {"item", listing.sItemId}};
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + "\r\n";
}

bool ReadLaunchListing(const QByteArray &bytes, QString &sMarketplace, TListing &listing)
{
    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    if (!document.isObject())
        return false;
    const QJsonObject object = document.object();
    sMarketplace = object.value("marketplace").toString();
    for (const QJsonValue &photo : object.value("photos").toArray())
        listing.photos << photo.toString();
    listing.sTitle = object.value("title").toString();
    listing.sDesc = object.value("description").toString();
    listing.sPrice = object.value("price").toString();
    listing.iCond = object.value("condition").toInt(-1);
    listing.sCond = object.value("conditionText").toString();
    listing.sTags = object.value("tags").toString();
    listing.iCategory = object.value("category").toInt(-1);
    listing.sCategory = object.value("categoryText").toString();
    listing.bReList = object.value("relist").toBool();
    listing.sUID = object.value("uid").toString();
    listing.sItemId = object.value("item").toString();
    return !sMarketplace.isEmpty() && !listing.sTitle.isEmpty();
}

void KeepLaunchListing(const QString &sLaunch, const QString &sMarketplace, const TListing &listing)
{
    try {
        if (gsLogDataPath.isEmpty())
            return;
        CreateFolderIfMissing(ReportsFolder());
        SaveBytes(ListingPNE(sLaunch), LaunchListingBytes(sMarketplace, listing));
    } catch (const std::exception &e) {
        ErrorLog(gsLogDataPath_Error, FailureText(e), QStringLiteral("KeepLaunchListing"));
    }
}

void ForgetLaunch(const QString &sLaunch)
{
    if (gsLogDataPath.isEmpty() || sLaunch.isEmpty())
        return;
    // Not before what the run recorded is on the disk: until then the report is the record.
    AfterGridSaves([sLaunch] { RemoveLaunchFiles(sLaunch); });
}

bool RecordLeftReports()
{
    if (gsLogDataPath.isEmpty())
        return false;
    const QFileInfoList files = QDir(ReportsFolder()).entryInfoList(QDir::Files);
    // Most starts find nothing left: the journal is then not read twice.
    if (files.isEmpty())
        return false;
    // Launches whose posted line the window handled, and the UID it recorded the sale under.
    std::map<QString, QString> posted;
    for (const TJournalEntry &entry : LoadJournal().entries)
        if (entry.sEvent == QLatin1String("posted"))
            posted[entry.sLaunch] = entry.sUID;
    const auto handled = [&](const QString &sLaunch) {
        const auto found = posted.find(sLaunch);
        return found != posted.end() && FacebookRowOf(found->second) > 0;
    };
    QStringList launches;
    for (const QFileInfo &file : files) {
        const QString sLaunch = file.fileName().section(QLatin1Char('.'), 0, 0);
        if (IsLaunchId(sLaunch) && !launches.contains(sLaunch))
            launches << sLaunch;
    }
    for (const QString &sLaunch : launches) {
        try {
            QString sMarketplace;
            TListing listing;
            const bool bReport = QFileInfo::exists(ReportPNE(sLaunch));
            if (!bReport || handled(sLaunch) || !QFileInfo::exists(ListingPNE(sLaunch))) {
                if (bReport && !handled(sLaunch))
                    ErrorLog(gsLogDataPath_Error,
                             QStringLiteral("A posting report without its listing: \"%1\"")
                                 .arg(ReportPNE(sLaunch)),
                             QStringLiteral("RecordLeftReports"));
                else
                    RemoveLaunchFiles(sLaunch);
                continue;
            }
            if (!ReadLaunchListing(LoadBytes(ListingPNE(sLaunch)), sMarketplace, listing))
                Fail(QStringLiteral("Not a launch's listing: \"%1\"").arg(ListingPNE(sLaunch)));
            Log(QStringLiteral("Recording the sale a posting report left: ") + ReportPNE(sLaunch));
            if (!RecordReport(sLaunch, sMarketplace, listing,
                              TextLines(QString::fromUtf8(LoadBytes(ReportPNE(sLaunch))))))
                RemoveLaunchFiles(sLaunch);
        } catch (const std::exception &e) {
            ErrorLog(gsLogDataPath_Error, FailureText(e), QStringLiteral("RecordLeftReports"));
        }
    }
    return true;
}
