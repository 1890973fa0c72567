#include "dravolib.h"

#include <exception>

QString StrExt(const QString &sSrc, const QString &sFind, const QString &sEnd)
{
    try {
        if (sFind.isEmpty())
            return {};
        const qsizetype iKey = sSrc.indexOf(sFind);
        if (iKey < 0)
            return {};
        const qsizetype iStart = iKey + sFind.size();
        const qsizetype iEnd = sSrc.indexOf(sEnd, iStart);
        if (iEnd < 0)
            return {};
        return sSrc.mid(iStart, iEnd - iStart);
    } catch (const std::exception &e) {
        DravoLib_ErrorLog(QString::fromLocal8Bit(e.what()), QStringLiteral("StrExt"));
        return {};
    }
}

int CsvCount(const QString &sCSV)
{
    return int(sCSV.count(QLatin1Char(',')));
}

QString CsvExt(const QString &sCsv, int iPos)
{
    if (iPos < 1 || sCsv.isEmpty())
        return {};
    qsizetype iStart = 0;
    for (int iItem = 1; iItem < iPos; ++iItem) {
        const qsizetype iComma = sCsv.indexOf(QLatin1Char(','), iStart);
        if (iComma < 0)
            return {};
        iStart = iComma + 1;
    }
    const qsizetype iComma = sCsv.indexOf(QLatin1Char(','), iStart);
    return sCsv.mid(iStart, iComma < 0 ? -1 : iComma - iStart);
}
