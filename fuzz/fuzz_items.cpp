// Arbitrary bytes as the items file beside the register. A file set aside holds exactly the bytes
// that were there, and is never set aside without a word; whatever a writable store keeps must read
// back whole as what was read.
#include "register/itemstore.h"

#include "fuzzinit.h"

#include <QDir>
#include <QFile>

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static QTemporaryDir folder;
    QDir list(folder.path());
    for (const QString &sName : list.entryList(QDir::Files | QDir::Hidden))
        list.remove(sName);
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const QString sPNE = folder.filePath(QStringLiteral("Items.json"));
    {
        QFile file(sPNE);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            std::abort();
    }
    TItemsFile states;
    const QString sReport = states.Load(sPNE);
    states.WaitForWrites();
    const QStringList aside = list.entryList({QStringLiteral("Items.json.unreadable-*")});
    if (aside.size() > 1)
        std::abort();
    if (!aside.isEmpty()) {
        QFile original(list.filePath(aside[0]));
        if (!original.open(QIODevice::ReadOnly) || original.readAll() != bytes)
            std::abort();
    }
    if (sReport.isEmpty() && !aside.isEmpty())
        std::abort(); // set aside without a word
    if (states.IsReadOnly())
        return 0;
    // A writable store's file now holds what it read, whole.
    TItemsFile again;
    if (!again.Load(sPNE).isEmpty() || again.Document() != states.Document())
        std::abort();
    return 0;
}
