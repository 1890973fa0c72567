// Handlers whose work arrives with the photo set, the estimate, posting, the register and the
// runtime check. Each stays bound to its control meanwhile.
#include "app/unit1.h"

void TformMain::btnGPTClick() {}
void TformMain::Button1Click() {}
void TformMain::btnReadListedClick() {}
void TformMain::btnSellClick() {}
void TformMain::btnReSellClick() {}
void TformMain::btnDeleteListingClick() {}
void TformMain::aProcFBReadData(QObject *) {}
void TformMain::aProcGumTreeReadData(QObject *) {}
void TformMain::aProcEbayReadData(QObject *) {}
void TformMain::aProcEbayTerminate(QObject *) {}
void TformMain::aProcDotNetCheckReadData(QObject *) {}
void TformMain::aProcEstimatorReadData(QObject *) {}
