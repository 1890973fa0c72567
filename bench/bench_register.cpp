// A register of 10,000 sales: loading it into the grid against a bare XML parse of the same
// file, and SaveGrid against writing the same bytes to disk.
//
// The register is loaded once, at start-up, so the load is measured there: in a process of
// its own, just after the window is made, as is the parse. Loads repeated in one process are
// shown beside it; they reuse memory the first one had to ask the system for.
#include "DravoLib/dravolib.h"
#include "app/stringgrid.h"
#include "app/unit1.h"
#include "benchutil.h"
#include "register/gridfile.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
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

// In a fresh process, with the window made as at start-up: "parse" times a bare parse of the
// file, "load" the register's load into the grid. Prints the milliseconds.
int StartUpRun(const QString &sWhat, const QString &sDocumentPNE)
{
    TformMain window; // no register yet: the start-up itself loads nothing
    const QString sGridPNE = gsTempDataPath + QStringLiteral("List/Grid.txt");
    if (sWhat == QLatin1String("load") && !QFile::copy(sDocumentPNE, sGridPNE))
        return 1;
    QElapsedTimer clock;
    clock.start();
    if (sWhat == QLatin1String("parse")) {
        pugi::xml_document xml;
        if (!xml.load_file(QFile::encodeName(sDocumentPNE).constData()))
            return 1;
    } else {
        LoadRegister(window.sgListings);
    }
    const double fMs = double(clock.nsecsElapsed()) / 1e6;
    if (sWhat == QLatin1String("load") &&
        (!QFile::remove(sGridPNE) || window.sgListings->RowCount() != 10001))
        return 1;
    std::printf("%.6f\n", fMs);
    return 0;
}

double StartUpMs(const QString &sWhat, const QString &sDocumentPNE)
{
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--start-up"), sWhat, sDocumentPNE});
    bool bNumber = false;
    const double fMs = child.waitForFinished(60000) && child.exitCode() == 0
                           ? child.readAllStandardOutput().trimmed().toDouble(&bNumber)
                           : 0;
    if (!bNumber) {
        std::fprintf(stderr, "%s run failed: %s\n", qPrintable(sWhat),
                     child.readAllStandardError().constData());
        std::abort();
    }
    return fMs;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc == 4 && qstrcmp(argv[1], "--start-up") == 0) {
        QApplication app(argc, argv); // the workspace is the parent's
        return StartUpRun(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    }
    TBenchData data;
    QApplication app(argc, argv);
    TformMain window; // start-up makes the workspace folders
    const QString sGridPNE = gsTempDataPath + QStringLiteral("List/Grid.txt");
    const QString sDocumentPNE = gsTempDataPath + QStringLiteral("register.xml");
    const QByteArray document = GridDocument(TenThousandSales(), 11);
    {
        QFile file(sDocumentPNE);
        if (!file.open(QIODevice::WriteOnly) || file.write(document) != document.size())
            return 1;
    }

    const int iRuns = 9;
    // Parse and load take turns, so that both meet the same state of memory and disk cache.
    std::vector<double> startUpParses;
    std::vector<double> startUpLoads;
    std::vector<double> parses;
    std::vector<double> loads;
    for (int i = 0; i < iRuns; ++i) {
        startUpParses.push_back(StartUpMs(QStringLiteral("parse"), sDocumentPNE));
        startUpLoads.push_back(StartUpMs(QStringLiteral("load"), sDocumentPNE));
        parses.push_back(MedianMs(1, [&] {
            pugi::xml_document xml;
            if (!xml.load_file(QFile::encodeName(sDocumentPNE).constData()))
                std::abort();
        }));
        // Each load starts from an empty grid; the register is there only while this process
        // loads it, so that the fresh ones start empty.
        window.sgListings->SetRowCount(1);
        if (!QFile::copy(sDocumentPNE, sGridPNE))
            return 1;
        loads.push_back(MedianMs(1, [&] { LoadRegister(window.sgListings); }));
        if (!QFile::remove(sGridPNE) || window.sgListings->RowCount() != 10001)
            return 1;
    }
    const double fStartUpParse = Median(startUpParses);
    const double fStartUpLoad = Median(startUpLoads);
    const double fParse = Median(parses);
    const double fLoad = Median(loads);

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
    PrintBench("register_10k_startup_pugixml_parse", fStartUpParse, "ms", "-");
    PrintBench("register_10k_startup_load_into_grid", fStartUpLoad, "ms", "-");
    PrintBench("register_10k_startup_load_vs_parse", fStartUpLoad / fStartUpParse, "ratio", "2");
    PrintBench("register_10k_repeated_pugixml_parse", fParse, "ms", "-");
    PrintBench("register_10k_repeated_load_into_grid", fLoad, "ms", "-");
    PrintBench("register_10k_repeated_load_vs_parse", fLoad / fParse, "ratio", "-");
    PrintBench("register_10k_savegrid", fSave, "ms", "-");
    PrintBench("register_10k_write_same_bytes_atomically", fDurable, "ms", "-");
    PrintBench("register_10k_write_same_bytes_plain", fPlain, "ms", "-");
    PrintBench("register_10k_savegrid_vs_atomic_write", fSave / fDurable, "ratio", "2");
    PrintBench("register_10k_savegrid_vs_plain_write", fSave / fPlain, "ratio", "-");
    return 0;
}
