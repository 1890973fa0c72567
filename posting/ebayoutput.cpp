// The eBay companion's output: quality lines collect the candidate categories in memoEbay, and
// the end of the list asks which one fits.
#include "DravoLib/dravolib.h"
#include "app/asyncprocess.h"
#include "app/unit1.h"
#include "estimate/zozadiviv.h"

void TformMain::aProcEbayReadData(QObject *)
{
    try {
        for (const QString &sLine : aProcEbay->ReadLines()) {
            if (sLine.contains(QLatin1String("RETURN_Quality:"))) {
                Log(QStringLiteral("aProcEbayReadData_Return:") + sLine);
                MemoAddLine(memoGPT, QStringLiteral("ReadData:") + sLine);
                MemoAddLine(memoEbay,
                            StrExt(sLine, QStringLiteral("Quality:["), QStringLiteral("]")));
            }
            if (sLine.contains(QLatin1String("RETURN_QualityEnd:"))) {
                Log(QStringLiteral("aProcEbayReadData_END"));
                MemoAddLine(memoGPT, QStringLiteral("ReadData:END"));
                ebayCatGet();
            }
        }
    } catch (const std::exception &e) {
        ErrorLog(gsLogDataPath_Error, FailureText(e), QStringLiteral("aProcEbayReadData"));
    }
}

void TformMain::aProcEbayTerminate(QObject *) {}
