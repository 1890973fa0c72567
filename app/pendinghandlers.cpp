// Handlers whose work arrives with the Zozadiviv run, the eBay output and the register's
// re-sell, delete and read actions. Each stays bound to its control meanwhile.
#include "app/unit1.h"

void TformMain::btnGPTClick() {}
void TformMain::Button1Click() {}
void TformMain::btnReadListedClick() {}
void TformMain::btnReSellClick() {}
void TformMain::btnDeleteListingClick() {}
void TformMain::aProcEbayReadData(QObject *) {}
void TformMain::aProcEbayTerminate(QObject *) {}
void TformMain::aProcEstimatorReadData(QObject *) {}
