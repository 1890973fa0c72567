// Launching a sale: the companion of each ticked marketplace is started (or queued behind its
// running one) with the listing in the editor; then the register is saved.
#pragma once

#include <QString>

#include <optional>

class QWidget;

// The result is always empty.
QString SellItem(bool bReList);
// The marketplaces the last SellItem started or queued the ad on: none when the seller chose not
// to post it again anywhere, or nothing was ticked.
int LastSellLaunches();

// What keeps the ad in the editor from being posted: the control to point at and why, in a few
// words ("no title", "the price "12.50" is not a whole amount").
struct TAdProblem
{
    QWidget *control;
    QString sReason;
};
// The first problem, checking photos, title, description, price, category, condition in that
// order; none when the ad can be posted.
std::optional<TAdProblem> AdProblem();

// A price the companions can take: digits only.
bool IsWholeAmount(const QString &sPrice);
