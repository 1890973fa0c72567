// Places in a table that holds its own keys, found by key: four bytes a slot, where a hash of
// strings keeps a copy of each key beside its value. A register of 100,000 items looks up its
// items, rows and lines this way. The caller says where an index's key is at each call, so the
// table may move with its owner.
#pragma once

#include <QHashFunctions>
#include <QStringView>

#include <vector>

class TIndexHash
{
public:
    static constexpr quint32 NONE = quint32(-1);

    // Room for this many without growing.
    void Reserve(size_t iCount)
    {
        if (iCount * 2 > cells.size())
            Rehash(iCount);
    }

    // Adds iIndex under its key, unless an index has that key already; returns the index the
    // key then names.
    template<typename TKeyOf>
    quint32 Insert(quint32 iIndex, TKeyOf &&keyOf)
    {
        if ((iCount + 1) * 2 > cells.size())
            Rehash(iCount + 1, keyOf);
        const QStringView key = keyOf(iIndex);
        for (size_t i = Start(key);; i = (i + 1) & (cells.size() - 1)) {
            if (cells[i] == 0) {
                cells[i] = iIndex + 1;
                ++iCount;
                return iIndex;
            }
            if (keyOf(cells[i] - 1) == key)
                return cells[i] - 1;
        }
    }

    template<typename TKeyOf>
    quint32 Find(QStringView key, TKeyOf &&keyOf) const
    {
        if (cells.empty())
            return NONE;
        for (size_t i = Start(key);; i = (i + 1) & (cells.size() - 1)) {
            if (cells[i] == 0)
                return NONE;
            if (keyOf(cells[i] - 1) == key)
                return cells[i] - 1;
        }
    }

    size_t size() const { return iCount; }
    void clear()
    {
        cells.clear();
        iCount = 0;
    }

private:
    size_t Start(QStringView key) const { return qHash(key) & (cells.size() - 1); }

    // Without a key to place them by, only while empty.
    void Rehash(size_t iFor)
    {
        if (iCount == 0)
            cells.assign(Capacity(iFor), 0);
    }

    template<typename TKeyOf>
    void Rehash(size_t iFor, TKeyOf &keyOf)
    {
        std::vector<quint32> old(Capacity(iFor), 0);
        old.swap(cells);
        for (const quint32 iSlot : old) {
            if (iSlot == 0)
                continue;
            size_t i = Start(keyOf(iSlot - 1));
            while (cells[i] != 0)
                i = (i + 1) & (cells.size() - 1);
            cells[i] = iSlot;
        }
    }

    // A power of two, at most half full.
    static size_t Capacity(size_t iFor)
    {
        size_t iSize = 16;
        while (iSize < iFor * 2)
            iSize *= 2;
        return iSize;
    }

    std::vector<quint32> cells; // index + 1 each; 0 for a free cell
    size_t iCount = 0;
};
