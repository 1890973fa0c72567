// What the seller is asked about prices: an item's price rule, and the prices a Re-Sell re-lists
// its items at, before anything is posted.
#pragma once

#include "register/itemstore.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>

class QWidget;

// The rule in a few plain words: "10 % off each re-list, not below 20".
QString PriceRuleWords(const TPriceRule &rule);

// Edits the price rule of the item titled sTitle. None: cancelled; an empty rule: the seller
// chose to have none. Fields of the rule that the dialog does not show are kept.
std::optional<std::optional<TPriceRule>> AskPriceRule(QWidget *parent, const QString &sTitle,
                                                      const std::optional<TPriceRule> &current);
// Tests: the next questions are answered by this, without a dialog (empty function: the dialog).
using TPriceRuleAnswerer = std::function<std::optional<std::optional<TPriceRule>>(
    const QString &sTitle, const std::optional<TPriceRule> &)>;
void SetPriceRuleAnswerer(TPriceRuleAnswerer answerer);

// An item a Re-Sell is about to re-list.
struct TReSellPrice
{
    QString sTitle;
    std::optional<qint64> current;  // today's price
    std::optional<qint64> proposed; // what its price rule proposes
    QString sRule;                  // PriceRuleWords of its rule, or empty
};

// Asks the price each item is re-listed at, starting at the proposed price, else today's. None:
// cancelled; else one price per item in the order given, -1 for an item left without one (keep
// it as it is).
std::optional<QList<qint64>> AskReSellPrices(QWidget *parent, const QList<TReSellPrice> &items);
// Tests: the next questions are answered by this, without a dialog (empty function: the dialog).
using TReSellPriceAnswerer =
    std::function<std::optional<QList<qint64>>(const QList<TReSellPrice> &)>;
void SetReSellPriceAnswerer(TReSellPriceAnswerer answerer);
