// The sold state of sales, "List/Items.json" beside the register: keyed by the sale's UID, so the
// register file itself never changes for it. One item a line, so that a damaged or torn file still
// yields every whole line:
//   {"format":"Quandle items","version":1,"items":[
//   {"uid":"ABCDEF0123456789","sold":{"date":"2026-12-16","price":95}},
//   {"uid":"ZZZZ...","sold":{"date":"2026-11-02","price":120}}
//   ]}
// Fields this version does not know (a later version's per-marketplace state, price history) are
// kept as read and written back.
#pragma once

#include "app/textfile.h"
#include "register/jsonlines.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDate>
#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QSaveFile>
#include <QString>

#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <vector>

struct TSold
{
    QDate date;
    qint64 iPrice = 0; // whole currency units
};

class TItemStates : public TJsonLinesFile
{
    Q_OBJECT

public:
    explicit TItemStates(QObject *parent = nullptr);

    // Reads sPNE; what was there before is forgotten. Returns what the user should be told:
    // empty when the file was missing or read whole. A damaged file is renamed aside
    // (".unreadable-yyyyMMdd-hhmmss") and rewritten from what could be read; one that cannot be
    // set aside, or that a newer version wrote, makes the store read-only for this run.
    QString Load(const QString &sPNE);

    std::optional<TSold> Sold(const QString &sUID) const;
    // Changes memory only. False, and nothing changed, for an empty UID, a date outside the
    // years 1 to 9999 or a negative price.
    bool SetSold(const QString &sUID, const TSold &sold);
    void ClearSold(const QString &sUID);
    // A deleted sale: its entry goes, with fields this version does not know.
    void Remove(const QString &sUID);

    QByteArray Document() const override;

private:
    struct TItem
    {
        QString sUID; // empty once removed: skipped when written
        std::optional<TSold> sold;
        QJsonObject soldOther; // fields of "sold" this version does not know
        QJsonObject other;     // fields of the item this version does not know
    };
    // Counts of a reading.
    struct TRead
    {
        int iItems = 0;
        int iBad = 0;
        bool bWhole = true; // the document parsed and had a known format and version
        qint64 iVersion = 0;
    };

    void ForgetItems();
    bool ReadLines(const QByteArray &bytes, TRead &read);
    bool ReadHeaderLine(const QByteArray &line, TRead &read);
    TJsonLine ReadItemLine(QByteArrayView line);
    void ReadDocument(const QJsonObject &document, TRead &read);
    void ReadHeader(const QJsonObject &header, TRead &read);
    bool TakeItem(const QJsonObject &item);
    bool AddItem(TItem item);
    TItem &Entry(const QString &sUID); // made when missing

    std::vector<TItem> items;     // in the file's order, new ones appended
    QHash<QString, size_t> index; // UID to its place in items
    QJsonObject topOther;         // top-level fields this version does not know
};
