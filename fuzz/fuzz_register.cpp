// Arbitrary bytes through the register load into the grid's rows; whatever loads must save and
// load again unchanged.
#include "register/gridfile.h"

#include "fuzzinit.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const int iColumns = 11;
    TGridRows rows;
    try {
        rows = ReadGridDocument(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)),
                                iColumns);
    } catch (const std::exception &) {
        return 0; // unreadable: start-up sets such a file aside
    }
    if (rows.empty())
        std::abort();
    for (const QStringList &row : rows)
        if (row.size() != iColumns)
            std::abort();
    if (rows.size() > 1 && rows.back().last().isEmpty()) // trailing rows have a UID
        std::abort();
    if (ReadGridDocument(GridDocument(rows, iColumns), iColumns) != rows)
        std::abort();
    return 0;
}
