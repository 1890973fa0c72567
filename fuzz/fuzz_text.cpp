// Arbitrary text through the marked-text and comma-list helpers, checking what must hold for any
// input: a value is a piece of its source, and a list's items put back together are the list.
#include "DravoLib/dravolib.h"
#include "app/unit1.h"

#include "fuzzinit.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Source, key and end mark, separated by NUL bytes.
    const QList<QByteArray> parts =
        QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)).split('\0');
    const QString sSrc = QString::fromUtf8(parts.value(0));
    const QString sKey = QString::fromUtf8(parts.value(1));
    const QString sEnd = QString::fromUtf8(parts.value(2));

    const QString sValue = StrExt(sSrc, sKey, sEnd);
    if (!sValue.isEmpty()) {
        const qsizetype iKey = sSrc.indexOf(sKey);
        if (sKey.isEmpty() || iKey < 0 || sSrc.mid(iKey + sKey.size(), sValue.size()) != sValue)
            std::abort();
    }

    const int iCount = CsvCount(sSrc);
    if (iCount != sSrc.split(QLatin1Char(',')).size() - 1)
        std::abort();
    QString sRebuilt;
    for (int i = 1; i <= iCount + 1; ++i)
        sRebuilt += (i > 1 ? QStringLiteral(",") : QString()) + CsvExt(sSrc, i);
    if (!sSrc.isEmpty() && sRebuilt != sSrc)
        std::abort();
    if (!CsvExt(sSrc, iCount + 2).isEmpty() || !CsvExt(sSrc, 0).isEmpty())
        std::abort();

    const QString sAdded = CsvAdd(sSrc, sKey);
    if (!sSrc.isEmpty() && (CsvCount(sAdded) != iCount + 1 + CsvCount(sKey) ||
                            CsvExt(sAdded, iCount + 2) != CsvExt(sKey, 1)))
        std::abort();
    return 0;
}
