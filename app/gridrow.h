// One row of a string grid, its cells kept as UTF-8 in a single block. A register of 100,000
// sales takes less than half the memory it would as a string per cell, is read from and written
// to its file without a conversion, and a copy of a row shares its block.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <initializer_list>

class TGridRow
{
public:
    TGridRow() = default;
    // That many empty cells.
    explicit TGridRow(qsizetype iCount);
    // Rows are written as lists of their cells.
    TGridRow(const QStringList &cells); // NOLINT(google-explicit-constructor)
    TGridRow(std::initializer_list<QString> cells);
    // Cells given as UTF-8; bytes that are not UTF-8 read as U+FFFD, as a conversion to text
    // reads them.
    static TGridRow FromUtf8(const QByteArrayView *cells, qsizetype iCount);

    qsizetype size() const;
    bool isEmpty() const { return size() == 0; }
    // Half a surrogate pair does not survive in UTF-8: it reads back as U+FFFD, as the register
    // file writes it.
    const QString at(qsizetype i) const { return Text(Utf8(i)); }
    // Empty beyond the row.
    const QString value(qsizetype i) const { return Text(Utf8(i)); }
    // Const, so that a cell is never assigned through it to no effect: Set changes one.
    const QString operator[](qsizetype i) const { return Text(Utf8(i)); }
    const QString last() const { return value(size() - 1); }
    // A cell's bytes, valid while the row is neither changed nor gone; empty beyond the row.
    QByteArrayView Utf8(qsizetype i) const;
    bool IsEmptyAt(qsizetype i) const { return Utf8(i).isEmpty(); }
    bool AllEmpty() const;

    // The row grows to hold cell i.
    void Set(qsizetype i, const QString &sText);
    // Cells beyond the count go; new ones are empty.
    void resize(qsizetype iCount);
    QStringList Cells() const;

    // The same cells; rows that share their block compare at once.
    bool operator==(const TGridRow &other) const;
    bool operator!=(const TGridRow &other) const { return !(*this == other); }

    static QString Text(QByteArrayView utf8);
    // As UTF-8, half a surrogate pair as U+FFFD.
    static QByteArray Utf8Of(QStringView sText);

private:
    // The cell count, then each cell's length, each as LEB128; then the cells one after another.
    QByteArray block;
};
