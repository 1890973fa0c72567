// A posted sale recorded in registers of 1,000, 20,000 and 100,000 sales: how long the GUI thread
// is held at a time while its row is written, the register saved (twice for a Gumtree sale that
// keeps its photos) and three phone-sized photos copied. Beside it, for comparison, one save of the
// whole register held on the GUI thread, as recording did before.
#include "app/stringgrid.h"
#include "app/unit1.h"
#include "benchutil.h"
#include "posting/output.h"
#include "register/gridfile.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

#include <memory>

namespace {

TGridRows Register(int iRows)
{
    TGridRows rows{TGridRow(11)};
    for (int i = 0; i < iRows; ++i)
        rows.push_back(
            {QStringLiteral("Oak desk %1").arg(i),
             QStringLiteral("Solid oak, two drawers, a few marks on the top; collection "
                            "only, from the house by the station. %1")
                 .arg(i),
             QString::number(10 + i % 90), QStringLiteral("5 Mar 2026"),
             QStringLiteral("Used - Good"), QStringLiteral("1"), QStringLiteral("0"),
             QStringLiteral("/home/seller/List/%1/0.jpg,/home/seller/List/%1/1.jpg").arg(i),
             QStringLiteral("Furniture"), QStringLiteral("desk, oak"),
             QStringLiteral("SALE%1").arg(i, 12, 10, QLatin1Char('0'))});
    return rows;
}

} // namespace

int main(int argc, char *argv[])
{
    TBenchData data;
    QApplication app(argc, argv);
    QTemporaryDir photoDir;
    QStringList photos;
    for (int i = 0; i < 3; ++i) {
        QByteArray bytes(3 * 1024 * 1024, '\0');
        for (char &c : bytes)
            c = char(QRandomGenerator::global()->bounded(256));
        const QString sPNE = photoDir.filePath(QStringLiteral("photo%1.jpg").arg(i));
        QFile file(sPNE);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            return 1;
        photos << sPNE;
    }
    for (const int iRows : {1000, 20000, 100000}) {
        auto window = std::make_unique<TformMain>();
        TformMain *form = window.get();
        form->sgListings->SetRows(Register(iRows));
        QElapsedTimer syncSave;
        syncSave.start();
        if (!SaveGrid())
            return 1;
        const double fSyncSave = double(syncSave.nsecsElapsed()) / 1e6;

        std::vector<double> stalls;
        std::vector<double> gaps;
        for (int iSale = 0; iSale < 5; ++iSale) {
            TStallMeter meter;
            QCoreApplication::processEvents();
            int iReported = 0;
            TListing gumtree;
            gumtree.photos = photos;
            gumtree.sTitle = QStringLiteral("Pine chair %1").arg(iSale);
            gumtree.sDesc = QStringLiteral("A chair");
            gumtree.sPrice = QStringLiteral("12");
            QTimer::singleShot(5, [&] {
                RecordGumtreeSale(gumtree, QString(), [&](const TRecorded &recorded) {
                    iReported += recorded.bSaved && recorded.iPhotosNotKept == 0 ? 1 : 100;
                });
            });
            TListing facebook = gumtree;
            facebook.sTitle = QStringLiteral("Lamp %1").arg(iSale);
            const TFacebookListing line{
                QStringLiteral("99000%1").arg(iSale), facebook.sTitle, {}, {}, {}};
            QTimer::singleShot(10, [&] {
                RecordFacebookSale(facebook, line, [&](const TRecorded &recorded) {
                    iReported += recorded.bSaved && recorded.iPhotosNotKept == 0 ? 1 : 100;
                });
            });
            while (iReported < 2 || SavingGrid()) {
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
                if (meter.ElapsedMs() > 120000)
                    return 1;
            }
            meter.Stop();
            gaps.push_back(meter.LongestTimerGapMs());
            if (iReported != 2) {
                std::fprintf(stderr, "a recording failed\n");
                return 1;
            }
            stalls.push_back(meter.LongestMs());
        }
        const QByteArray sSize = iRows == 1000 ? "1k" : iRows == 20000 ? "20k" : "100k";
        PrintBench(("record_sale_" + sSize + "_rows_longest_gui_stall").constData(), Median(stalls),
                   "ms", "50");
        PrintBench(("record_sale_" + sSize + "_rows_longest_timer_gap").constData(), Median(gaps),
                   "ms", "-");
        PrintBench(("record_sale_" + sSize + "_rows_one_save_held_on_gui_thread").constData(),
                   fSyncSave, "ms", "-");
        window.reset();
    }
    return 0;
}
