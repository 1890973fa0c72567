#include "assistant/assistant.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>
#include <QSaveFile>
#include <QUrl>
#include <QXmlStreamReader>

#include <functional>

namespace {

const QStringList FACEBOOK_CONDITIONS{"New", "Used - Like New", "Used - Good", "Used - Fair"};
const QStringList FACEBOOK_CATEGORIES{"Tools",
                                      "Furniture",
                                      "Household",
                                      "Garden",
                                      "Appliances",
                                      "Video Games",
                                      "Books, Movies & Music",
                                      "Bags & Luggage",
                                      "Women's clothing & shoes",
                                      "Men's clothing & shoes",
                                      "Jewelry & Accessories",
                                      "Health & beauty",
                                      "Pet Supplies",
                                      "Baby & kids",
                                      "Toys & Games",
                                      "Electronics & computers",
                                      "Mobile phones",
                                      "Bicycles",
                                      "Arts & Crafts",
                                      "Sports & Outdoors",
                                      "Auto parts",
                                      "Musical Instruments",
                                      "Antiques & Collectibles",
                                      "Garage Sale",
                                      "Miscellaneous"};
const int FACEBOOK_ARGUMENTS = 8;
const int GUMTREE_ARGUMENTS = 9;
const QString MY_ADS = QStringLiteral("MY-ADS");
// The register's columns of a row's title and UID.
const QString REGISTER_TITLE = QStringLiteral("0");
const QString REGISTER_UID = QStringLiteral("10");

const QRegularExpression &LineBreak()
{
    static const QRegularExpression lineBreak(QStringLiteral("\\r\\n|\\r|\\n"));
    return lineBreak;
}

struct TCell
{
    int iRow = 0;
    QString sText;
};

// The first sale row's cell of a register column, in file order, that bWanted takes; nothing
// when none is or the file cannot be read up to it.
std::optional<TCell> FindCell(const QString &sRegisterPNE, const QString &sColumn,
                              const std::function<bool(int iRow, QStringView sText)> &bWanted)
{
    QFile file(sRegisterPNE);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QXmlStreamReader xml(&file);
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        const QXmlStreamAttributes attributes = xml.attributes();
        if (attributes.value(QStringLiteral("column")) != sColumn)
            continue;
        bool bRow = false;
        const int iRow = attributes.value(QStringLiteral("row")).toInt(&bRow);
        const QStringView sText = attributes.value(QStringLiteral("text"));
        if (bRow && iRow > 0 && bWanted(iRow, sText))
            return TCell{iRow, sText.toString()};
    }
    return {};
}

// Text that did not arrive whole (a wrong encoding) or holds characters no ad has.
bool IsReadable(const QString &sText)
{
    for (const QChar c : sText)
        if (c == QChar::ReplacementCharacter ||
            (c.category() == QChar::Other_Control && c != QLatin1Char('\r') &&
             c != QLatin1Char('\n') && c != QLatin1Char('\t')))
            return false;
    return true;
}

// The item at iIndex of a list, from a decimal index; empty when it is none.
QString Indexed(const QStringList &items, const QString &sIndex)
{
    bool bNumber = false;
    const int iIndex = sIndex.toInt(&bNumber);
    return bNumber && iIndex >= 0 && iIndex < items.size() ? items[iIndex] : QString();
}

QString WrongCount(TMarketplace marketplace, qsizetype iGot)
{
    return QStringLiteral("The posting assistant was started for %1 with %2 arguments; it takes "
                          "%3. Start it from Quandle's \"Sell\".")
        .arg(MarketplaceName(marketplace))
        .arg(iGot)
        .arg(marketplace == TMarketplace::Facebook ? FACEBOOK_ARGUMENTS : GUMTREE_ARGUMENTS);
}

// What is common to both lists: photos, title, description, price. Empty when they are fine.
QString ReadAd(const QStringList &arguments, TAssistantRun &run)
{
    const QStringList names{"photo list", "title", "description", "price"};
    for (int i = 0; i < arguments.size(); ++i)
        if (!IsReadable(arguments[i]))
            return QStringLiteral("The %1 the assistant was given cannot be read.")
                .arg(i < names.size() ? names[i] : QStringLiteral("argument %1").arg(i + 1));
    run.photos = arguments[0].split(QLatin1Char(','), Qt::SkipEmptyParts);
    if (run.photos.isEmpty())
        return QStringLiteral("The ad has no photos.");
    for (const QString &sPhoto : run.photos)
        if (!QFileInfo(sPhoto).isFile())
            return QStringLiteral("The photo \"%1\" is not there.").arg(sPhoto);
    run.sTitle = arguments[1];
    run.sDesc = arguments[2];
    run.sPrice = arguments[3];
    return {};
}

std::variant<TAssistantRun, QString> FacebookRun(const QStringList &arguments)
{
    if (arguments.size() != FACEBOOK_ARGUMENTS)
        return WrongCount(TMarketplace::Facebook, arguments.size());
    TAssistantRun run;
    run.marketplace = TMarketplace::Facebook;
    if (const QString sError = ReadAd(arguments, run); !sError.isEmpty())
        return sError;
    run.sCondition = Indexed(FACEBOOK_CONDITIONS, arguments[4]);
    if (run.sCondition.isEmpty())
        return QStringLiteral("\"%1\" is no condition (0 to 3).").arg(arguments[4]);
    run.sTags = arguments[5];
    run.sCategory = Indexed(FACEBOOK_CATEGORIES, arguments[6]);
    if (run.sCategory.isEmpty())
        return QStringLiteral("\"%1\" is no category (0 to 24).").arg(arguments[6]);
    if (arguments[7] != QLatin1String("RELIST") && arguments[7] != QLatin1String("NEWSALE"))
        return QStringLiteral("\"%1\" is neither RELIST nor NEWSALE.").arg(arguments[7]);
    run.bReList = arguments[7] == QLatin1String("RELIST");
    return run;
}

std::variant<TAssistantRun, QString> GumtreeRun(const QStringList &arguments)
{
    TAssistantRun run;
    run.marketplace = TMarketplace::Gumtree;
    if (!arguments.isEmpty() && arguments.last() == QLatin1String("READ")) {
        run.bRead = true;
        return run;
    }
    if (arguments.size() != GUMTREE_ARGUMENTS)
        return WrongCount(TMarketplace::Gumtree, arguments.size());
    if (const QString sError = ReadAd(arguments, run); !sError.isEmpty())
        return sError;
    if (arguments[4] != QLatin1String("New") && arguments[4] != QLatin1String("Used"))
        return QStringLiteral("\"%1\" is neither New nor Used.").arg(arguments[4]);
    run.sCondition = arguments[4];
    if (arguments[5] != QLatin1String("RELIST") && arguments[5] != QLatin1String("NEWSALE"))
        return QStringLiteral("\"%1\" is neither RELIST nor NEWSALE.").arg(arguments[5]);
    run.bReList = arguments[5] == QLatin1String("RELIST");
    if (arguments[6] != QLatin1String("Edge") && arguments[6] != QLatin1String("Chrome"))
        return QStringLiteral("\"%1\" is neither Edge nor Chrome.").arg(arguments[6]);
    run.sBrowser = arguments[6];
    run.sTempFolder = arguments[7];
    if (arguments[8] != QLatin1String("WAIT") && arguments[8] != QLatin1String("JUSTGO"))
        return QStringLiteral("\"%1\" is neither WAIT nor JUSTGO.").arg(arguments[8]);
    run.bWait = arguments[8] == QLatin1String("WAIT");
    return run;
}

// "MY-ADS", the marketplace when the program's name does not tell it, then Gumtree's country.
std::variant<TAssistantRun, QString> MyAdsRun(std::optional<TMarketplace> named, QStringList words)
{
    words.removeFirst();
    TAssistantRun run;
    run.bMyAds = true;
    if (named) {
        run.marketplace = *named;
    } else {
        const QString sWord = words.isEmpty() ? QString() : words.takeFirst().toLower();
        if (sWord == QLatin1String("facebook"))
            run.marketplace = TMarketplace::Facebook;
        else if (sWord == QLatin1String("gumtree"))
            run.marketplace = TMarketplace::Gumtree;
        else
            return QStringLiteral("Say which marketplace's ads to open: \"MY-ADS facebook\", or "
                                  "\"MY-ADS gumtree\" with the country (AU or GB) after it.");
    }
    if (run.marketplace == TMarketplace::Facebook && !words.isEmpty())
        return QStringLiteral("Facebook Marketplace has one page of your ads: MY-ADS takes "
                              "nothing after it, but was given \"%1\".")
            .arg(words.join(QLatin1Char(' ')));
    if (words.size() > 1)
        return QStringLiteral("MY-ADS takes one country for Gumtree (AU or GB), but was given "
                              "\"%1\".")
            .arg(words.join(QLatin1Char(' ')));
    run.sCountry = words.value(0);
    return run;
}

} // namespace

QString MarketplaceName(TMarketplace marketplace)
{
    return marketplace == TMarketplace::Facebook ? QStringLiteral("Facebook Marketplace")
                                                 : QStringLiteral("Gumtree");
}

TGumtreeSite GumtreeSite(const QString &sCountry)
{
    // Only the sites whose pages for posting and for the seller's own ads are known for sure.
    static const QList<TGumtreeSite> sites{
        {QStringLiteral("AU"), QStringLiteral("Gumtree Australia"),
         QUrl(QStringLiteral("https://www.gumtree.com.au/p-post-ad.html")),
         QUrl(QStringLiteral("https://www.gumtree.com.au/m-my-ads.html"))},
        {QStringLiteral("GB"), QStringLiteral("Gumtree UK"),
         QUrl(QStringLiteral("https://www.gumtree.com/postad")),
         QUrl(QStringLiteral("https://my.gumtree.com/manage/ads"))}};
    const QString sCode = sCountry.trimmed().toUpper();
    for (const TGumtreeSite &site : sites)
        if (site.sCountry == sCode)
            return site;
    return sites.first();
}

bool AsksForMyAds(const QStringList &arguments)
{
    // Fewer words than any ad takes: a photo list that happens to be called so is left alone.
    return !arguments.isEmpty() && arguments.first() == MY_ADS &&
           arguments.size() < FACEBOOK_ARGUMENTS;
}

std::variant<TAssistantRun, QString> ParseArguments(const QString &sProgramName,
                                                    const QStringList &arguments)
{
    if (AsksForMyAds(arguments)) {
        std::optional<TMarketplace> named;
        if (sProgramName == QLatin1String("VovizodiZede"))
            named = TMarketplace::Facebook;
        else if (sProgramName == QLatin1String("DozidozAzad"))
            named = TMarketplace::Gumtree;
        return MyAdsRun(named, arguments);
    }
    if (sProgramName == QLatin1String("VovizodiZede"))
        return FacebookRun(arguments);
    if (sProgramName == QLatin1String("DozidozAzad"))
        return GumtreeRun(arguments);
    if (arguments.size() == FACEBOOK_ARGUMENTS)
        return FacebookRun(arguments);
    if (arguments.size() == GUMTREE_ARGUMENTS ||
        (!arguments.isEmpty() && arguments.last() == QLatin1String("READ")))
        return GumtreeRun(arguments);
    return QStringLiteral("The posting assistant was started with %1 arguments. Quandle starts "
                          "it with a marketplace's ad when you press \"Sell\".")
        .arg(arguments.size());
}

QString HelpText()
{
    return QStringLiteral(
        "quandle-post-assistant helps you post an ad from Quandle by hand, and tells Quandle once "
        "it is up.\n"
        "Quandle starts it under the name VovizodiZede for Facebook Marketplace and DozidozAzad "
        "for Gumtree.\n"
        "\n"
        "  VovizodiZede PHOTOS TITLE DESCRIPTION PRICE CONDITION TAGS CATEGORY RELIST|NEWSALE\n"
        "      shows a Facebook Marketplace ad to post (CONDITION 0-3, CATEGORY 0-24)\n"
        "  DozidozAzad PHOTOS TITLE DESCRIPTION PRICE New|Used RELIST|NEWSALE Edge|Chrome "
        "FOLDER WAIT|JUSTGO\n"
        "      shows a Gumtree ad to post\n"
        "  DozidozAzad READ\n"
        "      opens your listings on Gumtree\n"
        "  VovizodiZede MY-ADS\n"
        "      opens your ads on Facebook Marketplace, says which page it opened, and ends\n"
        "  DozidozAzad MY-ADS [AU|GB]\n"
        "      opens your ads on that country's Gumtree (Australia's when none is given)\n"
        "\n"
        "Under its own name eight arguments are a Facebook ad and nine a Gumtree ad, and MY-ADS "
        "takes the marketplace first:\n"
        "  quandle-post-assistant MY-ADS facebook\n"
        "  quandle-post-assistant MY-ADS gumtree [AU|GB]\n"
        "\n"
        "  --version  says which version this is\n"
        "  --help     shows this text\n"
        "\n"
        "Exit codes: 0 posted (or the page opened), 1 not posted (or no browser could be "
        "started), 2 arguments it cannot use.\n");
}

QString ListingNumber(const QString &sText, TMarketplace marketplace)
{
    static const QRegularExpression number(QStringLiteral("^\\d+$"));
    static const QRegularExpression facebookItem(QStringLiteral("marketplace/item/(\\d+)"));
    static const QRegularExpression digits(QStringLiteral("\\d+"));
    const QString sTrimmed = sText.trimmed();
    if (number.match(sTrimmed).hasMatch())
        return sTrimmed;
    if (marketplace == TMarketplace::Facebook)
        return facebookItem.match(sTrimmed).captured(1);
    // A link's query and fragment are not the ad's: only its path is looked at.
    const QUrl url(sTrimmed);
    const QString sPath = url.isValid() && !url.scheme().isEmpty() ? url.path() : sTrimmed;
    QString sLast;
    for (QRegularExpressionMatchIterator it = digits.globalMatch(sPath); it.hasNext();)
        sLast = it.next().captured();
    return sLast;
}

QString MarkerValue(const QString &sValue)
{
    return QString(sValue)
        .replace(LineBreak(), QStringLiteral(" / "))
        .replace(QLatin1Char(']'), QLatin1Char(')'));
}

QString WithLineFeeds(const QString &sText)
{
    return QString(sText).replace(LineBreak(), QStringLiteral("\n"));
}

QString RegisterDate(const QDate &date)
{
    return QLocale::c().toString(date, QStringLiteral("d MMM yyyy"));
}

QByteArray PostedLines(const TAssistantRun &run, const QString &sNumber, const QDate &date)
{
    if (run.marketplace == TMarketplace::Gumtree)
        return QStringLiteral("GumTree_Listing_Start:[%1] GumTree_Listing_Complete\r\n")
            .arg(MarkerValue(sNumber))
            .toUtf8();
    return QStringLiteral("FaceBook_Listing_Start:[%1]FaceBook_Listing_Title:[%2]"
                          "FaceBook_Listing_Desc:[%3]FaceBook_Listing_Price:[%4]"
                          "FaceBook_Listing_Date:[%5]\r\n")
        .arg(MarkerValue(sNumber), MarkerValue(run.sTitle), MarkerValue(run.sDesc),
             MarkerValue(run.sPrice), RegisterDate(date))
        .toUtf8();
}

std::optional<QString> RegisterTitle(const QString &sRegisterPNE, const QString &sUID)
{
    // Two passes, the second only for a number that is there: the register writes its cells
    // column by column, so a row's title comes long before its UID, and keeping every title
    // on the way would cost as much memory as the register is big.
    const std::optional<TCell> uid = FindCell(
        sRegisterPNE, REGISTER_UID, [&sUID](int, QStringView sText) { return sText == sUID; });
    if (!uid)
        return {};
    const std::optional<TCell> title = FindCell(
        sRegisterPNE, REGISTER_TITLE, [&uid](int iRow, QStringView) { return iRow == uid->iRow; });
    return title ? title->sText : QString();
}

bool WriteReport(const QString &sReportPNE, const QByteArray &bytes)
{
    if (!QDir().mkpath(QFileInfo(sReportPNE).absolutePath()))
        return false;
    QSaveFile file(sReportPNE);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit();
}
