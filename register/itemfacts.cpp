/*
 * Derives what is shown of an item from its listings: marks, price, newest listing, prices as
 * text, links. The routines keep no state; they read what is passed in and return text, values or
 * a pointer into the item. Where two dates tie, the >= comparisons let the later one held win.
 * ExportedMark builds on the words of MarketplaceMark, so the two change together.
 */
#include "register/itemfacts.h"

#include <QUrl>

namespace {

const char *const MONTHS[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// QChar's own digit test takes digits of other scripts too, which do not belong in a link. Empty
// text is refused, as it would make a link without a number.
bool IsAsciiDigits(const QString &sText)
{
    if (sText.isEmpty())
        return false;
    for (const QChar c : sText)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    return true;
}

QString DayText(const QDate &date, const QDate &today)
{
    if (!date.isValid())
        return {};
    // QDate counts months from 1, the table from 0; the check above keeps the index within 0 to
    // 11. The names stay English whatever the locale.
    QString sDay =
        QStringLiteral("%1 %2").arg(date.day()).arg(QLatin1String(MONTHS[date.month() - 1]));
    if (date.year() != today.year())
        sDay += QStringLiteral(" %1").arg(date.year());
    return sDay;
}

} // namespace

QString MarketplaceMark(const TItem &item, TMarketplace marketplace, const QDate &today,
                        bool bUncertain)
{
    bool bSold = false, bTakenDown = false;
    const TItemListing *newestLive = nullptr;
    for (const TItemListing &listing : item.listings) {
        if (listing.key.marketplace != marketplace)
            continue;
        bSold = bSold || listing.state == TListingState::Sold;
        bTakenDown = bTakenDown || listing.state == TListingState::TakenDown;
        if (IsLive(listing) && (!newestLive || listing.listed >= newestLive->listed))
            newestLive = &listing;
    }
    if (bSold)
        return QStringLiteral("sold");
    // Comes before the uncertain mark: a listing still up on a sold item matters more than how the
    // last post ended.
    if (newestLive && item.state == TItemState::Sold)
        return QStringLiteral("to take down");
    if (bUncertain)
        return QStringLiteral("uncertain");
    if (newestLive) {
        // An invalid date sorts before valid ones, so this holds only when no live listing here
        // has a date.
        if (!newestLive->listed.isValid())
            return QStringLiteral("listed");
        // A date ahead of today (a clock set wrong when it was listed) reads as today.
        const qint64 iDays = qMax<qint64>(newestLive->listed.daysTo(today), 0);
        return iDays == 0 ? QStringLiteral("listed today")
                          : QStringLiteral("listed %1 d").arg(iDays);
    }
    return bTakenDown ? QStringLiteral("taken down") : QString();
}

std::optional<qint64> CurrentPrice(const TItem &item)
{
    const TPricePoint *latest = nullptr;
    for (const TItemListing &listing : item.listings)
        for (const TPricePoint &point : listing.prices)
            if (!latest || point.date >= latest->date)
                latest = &point;
    if (!latest)
        return std::nullopt;
    return latest->iAmount;
}

const TItemListing *LatestListing(const TItem &item)
{
    const TItemListing *latest = nullptr;
    for (const TItemListing &listing : item.listings)
        if (!latest || listing.listed >= latest->listed)
            latest = &listing;
    return latest;
}

std::vector<TListingKey> ListingsToTakeDown(const TItem &item)
{
    std::vector<TListingKey> keys;
    if (item.state != TItemState::Sold)
        return keys;
    for (const TItemListing &listing : item.listings)
        if (IsLive(listing))
            keys.push_back(listing.key);
    return keys;
}

QString PriceHistoryText(const TItemListing &listing, const QDate &today)
{
    QStringList points;
    for (const TPricePoint &point : listing.prices) {
        QStringList parts{DayText(point.date, today), QString::number(point.iAmount), point.sWhy};
        // Drops an undated point's day and a missing reason, so that join leaves no stray spaces.
        parts.removeAll(QString());
        points << parts.join(QLatin1Char(' '));
    }
    return points.join(QStringLiteral(" · "));
}

QString ListingUrl(const TItemListing &listing)
{
    const QString sNumber = listing.sNumber.trimmed();
    if (sNumber.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) ||
        sNumber.startsWith(QLatin1String("https://"), Qt::CaseInsensitive)) {
        const QUrl url(sNumber, QUrl::StrictMode);
        return url.isValid() && !url.host().isEmpty() ? sNumber : QString();
    }
    if (listing.key.marketplace == TMarketplace::Facebook && IsAsciiDigits(sNumber))
        return QStringLiteral("https://www.facebook.com/marketplace/item/%1/").arg(sNumber);
    return {};
}
