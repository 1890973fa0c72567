#include "posting/arguments.h"

#include "app/unit1.h"

namespace {

QString ModeWord(bool bReList)
{
    return bReList ? QStringLiteral("RELIST") : QStringLiteral("NEWSALE");
}

} // namespace

QString PhotoList(const TListing &listing)
{
    return listing.photos.join(QLatin1Char(','));
}

QStringList FacebookArguments(const TListing &listing)
{
    return {PhotoList(listing),
            listing.sTitle,
            listing.sDesc,
            listing.sPrice,
            QString::number(listing.iCond),
            listing.sTags,
            QString::number(listing.iCategory),
            ModeWord(listing.bReList)};
}

QStringList GumtreeArguments(const TListing &listing, bool bEdge, const QString &sTempDataPath,
                             bool bWait)
{
    return {PhotoList(listing),
            listing.sTitle,
            listing.sDesc,
            listing.sPrice,
            listing.iCond == 0 ? QStringLiteral("New") : QStringLiteral("Used"),
            ModeWord(listing.bReList),
            bEdge ? QStringLiteral("Edge") : QStringLiteral("Chrome"),
            sTempDataPath,
            bWait ? QStringLiteral("WAIT") : QStringLiteral("JUSTGO")};
}

QString QuotedValues(const QStringList &values)
{
    QStringList quoted;
    for (const QString &sValue : values)
        quoted << QLatin1Char('"') + sValue + QLatin1Char('"');
    return quoted.join(QLatin1Char(' '));
}

QString FacebookTestLine(const QStringList &arguments)
{
    return QStringLiteral("Test Yourself: dotnet run  ") + QuotedValues(arguments.mid(0, 7));
}

QString GumtreeTestLine(const QStringList &arguments)
{
    return QStringLiteral("Test Yourself GumTree: dotnet run  ") +
           QuotedValues(arguments.mid(0, 5)) + QLatin1Char(' ') +
           QuotedValues({arguments.value(5)});
}

QString DotnetRunLines(const QStringList &arguments)
{
    QString sLines = QStringLiteral("dotnet run ");
    for (const QString &sArgument : arguments)
        sLines += sArgument + QStringLiteral("\r\n");
    return sLines;
}
