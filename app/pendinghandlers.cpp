// Handlers whose work arrives with the Zozadiviv run and the eBay output. Each stays bound to
// its control meanwhile.
#include "app/unit1.h"

void TformMain::btnGPTClick() {}
void TformMain::Button1Click() {}
void TformMain::aProcEbayReadData(QObject *) {}
void TformMain::aProcEbayTerminate(QObject *) {}
void TformMain::aProcEstimatorReadData(QObject *) {}
