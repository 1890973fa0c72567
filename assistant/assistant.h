// The posting assistant's pure parts: what Quandle's argument lists say, the listing's number
// taken from its link, and the marker lines that tell Quandle the ad is posted.
#pragma once

#include <QDate>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>
#include <variant>

enum class TMarketplace
{
    Facebook,
    Gumtree
};

// One run, as its arguments ask for it.
struct TAssistantRun
{
    TMarketplace marketplace = TMarketplace::Facebook;
    bool bRead = false;  // show the seller's own listings; nothing is posted
    bool bMyAds = false; // MY-ADS: open the page of the seller's ads, print it, and end
    QString sCountry;    // MY-ADS on Gumtree: the country as given; empty: the default site
    QStringList photos;
    QString sTitle;
    QString sDesc;
    QString sPrice;
    QString sCondition; // as the marketplace words it
    QString sCategory;  // Facebook only
    QString sTags;      // Facebook only
    bool bReList = false;
    QString sBrowser; // "Edge" or "Chrome"; empty: the default browser
    QString sTempFolder;
    bool bWait = true; // JUSTGO opens the marketplace at once
};

// Reads a run from the program's name and arguments: "VovizodiZede" takes Facebook's eight,
// "DozidozAzad" Gumtree's nine or the one word READ; under another name the count decides.
// Under either name MY-ADS, Gumtree's with a country after it, asks for the seller's ads page;
// under another name the marketplace comes between ("MY-ADS gumtree GB"). Gives a sentence
// for the user when they make no run.
std::variant<TAssistantRun, QString> ParseArguments(const QString &sProgramName,
                                                    const QStringList &arguments);

// Whether the arguments ask for the seller's ads page, rightly worded or not: such a run shows
// no window, its errors go to standard error.
bool AsksForMyAds(const QStringList &arguments);

// What --help prints.
QString HelpText();

QString MarketplaceName(TMarketplace marketplace);

// The variable through which Quandle names the seller's country: its arguments are fixed.
inline constexpr char GUMTREE_COUNTRY_VARIABLE[] = "QUANDLE_GUMTREE_COUNTRY";

// One country's Gumtree: where an ad is posted and where the seller's own ads are listed.
struct TGumtreeSite
{
    QString sCountry; // "AU", "GB"
    QString sName;    // as the window shows it: "Gumtree Australia"
    QUrl newListing;
    QUrl ownListings;
};

// The Gumtree of the country whose code Quandle gives ("AU", "GB", in any letter case);
// Australia's when it gives none or one without a Gumtree here.
TGumtreeSite GumtreeSite(const QString &sCountry);

// The listing's number from what the user pasted: the number itself, the digits after
// "marketplace/item/" in a Facebook link, or the last number in a Gumtree ad link's path.
// Empty when there is none.
QString ListingNumber(const QString &sText, TMarketplace marketplace);

// A value as a marker line can carry it: a value runs to the next "]" and a line ends at a line
// break, so a "]" becomes ")" and each line break " / ".
QString MarkerValue(const QString &sValue);

// "16 Dec 2026", as the register writes its dates, whatever the user's language.
QString RegisterDate(const QDate &date);

// What the assistant prints once the ad is posted, each line ended by CR LF: Facebook's
// listing line (number, title, description, price, date), Gumtree's completion line.
QByteArray PostedLines(const TAssistantRun &run, const QString &sNumber, const QDate &date);

// What it prints when the seller ends the run without posting: Quandle tells that apart from a
// companion that failed.
inline constexpr char NOT_POSTED_LINE[] = "PostAssistant_Not_Posted\r\n";

// The title of the sale whose UID is sUID in Quandle's register file (the title row aside): an
// empty title for a row without one, nothing when no row has that UID or the file cannot be
// read. Reads the file as a stream, so a register of any size costs no memory.
std::optional<QString> RegisterTitle(const QString &sRegisterPNE, const QString &sUID);

// Replaces the report file with these bytes at once, making its folder when missing. False when
// it could not.
bool WriteReport(const QString &sReportPNE, const QByteArray &bytes);

// Text for the clipboard with every line ended by LF, whatever ends it had.
QString WithLineFeeds(const QString &sText);
