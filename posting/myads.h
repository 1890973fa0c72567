// "My ads": the marketplace's page of the seller's own ads, opened through the posting
// companion, so that the other ads of an item that has sold can be taken down.
#pragma once

#include <QString>

#include <functional>

// As register/itemstore.h defines it. Declared alone here: the posting assistant's own header,
// which shares no code with the window, has the same enumeration, and its tests include both.
enum class TMarketplace;

// Starts the marketplace's companion (gsFaceBookPath or gsGumTreePath) with MY-ADS, and
// Gumtree's country after it when one is given, without waiting for it. done is called once,
// on this thread: with an empty string when the page was opened, else with a sentence for the
// seller. A companion that has not ended within the time limit is ended. A caller whose objects
// may be gone by then guards them (QPointer).
void OpenMyAds(TMarketplace marketplace, const QString &sGumtreeCountry,
               std::function<void(const QString &sFailure)> done);

// How long a companion may take to open the page; for tests.
const int MY_ADS_TIME_LIMIT_S = 30;
void SetMyAdsTimeLimit(int iSeconds);
