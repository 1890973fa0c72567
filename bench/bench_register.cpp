// A register of 10,000 sales: loading it into the grid against a bare XML parse of the same
// file, and SaveGrid against writing the same bytes to disk.
#include "DravoLib/dravolib.h"
#include "app/stringgrid.h"
#include "app/unit1.h"
#include "benchutil.h"
#include "register/gridfile.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSaveFile>

#include <pugixml.hpp>

#include <functional>

namespace {

TGridRows TenThousandSales()
{
    TGridRows rows(1, QStringList(11));
    for (int i = 1; i <= 10000; ++i)
        rows.push_back({QStringLiteral("Item number %1, oak and steel").arg(i),
                        QStringLiteral("A sturdy piece in good order.\r\nCollect only, \"cash\" & "
                                       "card.\r\nDimensions 120 x 60 cm, sale %1.")
                            .arg(i),
                        QString::number(10 + i % 500), QStringLiteral("5 Mar 2024"),
                        QStringLiteral("Used - Good"), QStringLiteral("1"), QStringLiteral("1"),
                        QStringLiteral("/home/seller/.local/share/Quandle/Temp/List/UID%1/0.jpg,"
                                       "/home/seller/.local/share/Quandle/Temp/List/UID%1/1.jpg")
                            .arg(i, 13, 10, QLatin1Char('0')),
                        QStringLiteral("Furniture"), QStringLiteral("desk, oak, steel"),
                        QStringLiteral("UID%1").arg(i, 13, 10, QLatin1Char('0'))});
    return rows;
}

double MedianMs(int iRuns, const std::function<void()> &work)
{
    std::vector<double> times;
    for (int i = 0; i < iRuns; ++i) {
        QElapsedTimer clock;
        clock.start();
        work();
        times.push_back(double(clock.nsecsElapsed()) / 1e6);
    }
    return Median(times);
}

} // namespace

int main(int argc, char *argv[])
{
    TBenchData data;
    QApplication app(argc, argv);
    TformMain window; // start-up makes the workspace folders
    const QString sGridPNE = gsTempDataPath + QStringLiteral("List/Grid.txt");
    const QByteArray document = GridDocument(TenThousandSales(), 11);
    {
        QFile file(sGridPNE);
        if (!file.open(QIODevice::WriteOnly) || file.write(document) != document.size())
            return 1;
    }

    const int iRuns = 9;
    // Parse and load take turns, so that both meet the same state of memory and disk cache.
    std::vector<double> parses;
    std::vector<double> loads;
    for (int i = 0; i < iRuns; ++i) {
        parses.push_back(MedianMs(1, [&] {
            pugi::xml_document xml;
            if (!xml.load_file(QFile::encodeName(sGridPNE).constData()))
                std::abort();
        }));
        window.sgListings->SetRowCount(1); // each load starts from an empty grid, as at start-up
        loads.push_back(MedianMs(1, [&] { LoadRegister(window.sgListings); }));
    }
    const double fParse = Median(parses);
    const double fLoad = Median(loads);
    if (window.sgListings->RowCount() != 10001)
        return 1;

    const double fSave = MedianMs(iRuns, [] { SaveGrid(); });
    const QString sPlainPNE = gsTempDataPath + QStringLiteral("plain.txt");
    const double fDurable = MedianMs(iRuns, [&] {
        QSaveFile file(sPlainPNE);
        if (!file.open(QIODevice::WriteOnly) || file.write(document) != document.size() ||
            !file.commit())
            std::abort();
    });
    const double fPlain = MedianMs(iRuns, [&] {
        QFile file(sPlainPNE);
        if (!file.open(QIODevice::WriteOnly) || file.write(document) != document.size())
            std::abort();
    });

    PrintBench("register_10k_file_size", double(document.size()) / 1e6, "MB", "-");
    PrintBench("register_10k_pugixml_parse", fParse, "ms", "-");
    PrintBench("register_10k_load_into_grid", fLoad, "ms", "-");
    PrintBench("register_10k_load_vs_parse", fLoad / fParse, "ratio", "2");
    PrintBench("register_10k_savegrid", fSave, "ms", "-");
    PrintBench("register_10k_write_same_bytes_atomically", fDurable, "ms", "-");
    PrintBench("register_10k_write_same_bytes_plain", fPlain, "ms", "-");
    PrintBench("register_10k_savegrid_vs_atomic_write", fSave / fDurable, "ratio", "2");
    PrintBench("register_10k_savegrid_vs_plain_write", fSave / fPlain, "ratio", "-");
    return 0;
}
