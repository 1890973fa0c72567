// The "Listed" page as an inventory of 100,000 items: the first taking in of the register's rows,
// start-up against a bare parse of the register and its items, search keystrokes, sorts, CSV
// export against a plain write of the same bytes, a sale marked, and memory with the page shown;
// then fast scrolling through 10,000 items with pictures.
//
// Each part runs in a fresh process, as a start of the program would.
#include "DravoLib/dravolib.h"
#include "app/stringgrid.h"
#include "app/unit1.h"
#include "benchutil.h"
#include "register/gridfile.h"
#include "register/inventoryactions.h"
#include "register/items.h"
#include "register/itemsexport.h"
#include "register/itemsproxy.h"
#include "register/itemstore.h"
#include "register/itemsview.h"
#include "register/registermodel.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QImage>
#include <QJsonDocument>
#include <QLineEdit>
#include <QPainter>
#include <QProcess>
#include <QPushButton>
#include <QSaveFile>
#include <QScrollBar>

#include <pugixml.hpp>

#include <functional>
#include <string>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace {

const char *const Things[] = {"desk",  "chair", "lamp",   "bike",   "kettle", "sofa",
                              "table", "drill", "guitar", "camera", "mirror", "rug"};
const char *const Woods[] = {"oak", "pine", "walnut", "teak", "beech", "birch", "maple"};
const char *const Colours[] = {"blue", "red", "green", "grey", "black", "white", "cream"};

// Sales as a seller's register holds them: a title, a few sentences, photo copies in the sale
// folder, dates in both the forms that reach it, some with accents.
TGridRows Sales(int iCount, const QString &sPhotoPNE = {})
{
    TGridRows rows(1, QStringList(11));
    rows.reserve(size_t(iCount) + 1);
    for (int i = 1; i <= iCount; ++i) {
        const QString sThing = QLatin1String(Things[i % 12]);
        const QString sWood = QLatin1String(Woods[i % 7]);
        const QString sColour = QLatin1String(Colours[(i / 7) % 7]);
        const QString sUID = QStringLiteral("U%1").arg(i, 15, 10, QLatin1Char('0'));
        const QString sFolder =
            QStringLiteral("/home/seller/.local/share/Quandle/Temp/List/%1/").arg(sUID);
        rows.push_back(
            {QStringLiteral("%1 %2 %3, %4 cm").arg(sColour, sWood, sThing).arg(40 + i % 90),
             QStringLiteral("A sturdy %1 %2 in good order, from a smoke-free home.\r\nCollect "
                            "only, \"cash\" & card. Café table and chairs also for sale.\r\n"
                            "Dimensions %3 x %4 cm; some marks on the %5 finish, see photos. "
                            "Sale number %6.")
                 .arg(sWood, sThing)
                 .arg(40 + i % 90)
                 .arg(30 + i % 70)
                 .arg(sColour)
                 .arg(i),
             QString::number(5 + (i * 37) % 995),
             i % 3 == 0 ? QStringLiteral("%1/%2/2026").arg(1 + i % 28).arg(1 + i % 12)
                        : FormattedDate(QDate(2025, 1, 1).addDays(i % 700)),
             QStringLiteral("Used - Good"), QString::number(i % 2), QString::number((i + 1) % 2),
             sPhotoPNE.isEmpty() ? sFolder + QStringLiteral("0.jpg,") + sFolder +
                                       QStringLiteral("1.jpg,") + sFolder + QStringLiteral("2.jpg")
                                 : sPhotoPNE.arg(i % 40),
             QStringLiteral("Furniture"), QStringLiteral("%1, %2, %3").arg(sThing, sWood, sColour),
             sUID});
    }
    return rows;
}

bool WriteBytes(const QString &sPNE, const QByteArray &bytes)
{
    QFile file(sPNE);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

double Ms(const QElapsedTimer &clock)
{
    return double(clock.nsecsElapsed()) / 1e6;
}

double Percentile(std::vector<double> values, double dFraction)
{
    std::sort(values.begin(), values.end());
    return values[size_t(std::ceil(dFraction * double(values.size()))) - 1];
}

// Everything the events of a change ask for, the repaint included.
void Settle()
{
    QApplication::processEvents();
    QApplication::processEvents();
}

// The register and its items are kept beside the workspace's, and put in place only while a run
// needs them.
bool PutRegister()
{
    return QFile::copy(gsTempDataPath + QStringLiteral("register.xml"),
                       gsTempDataPath + QStringLiteral("List/Grid.txt")) &&
           QFile::copy(gsTempDataPath + QStringLiteral("items.json"), ItemsPNE());
}

bool TakeRegister()
{
    return QFile::remove(gsTempDataPath + QStringLiteral("List/Grid.txt")) &&
           QFile::remove(ItemsPNE());
}

// The register and its items are beside the workspace's. Prints the milliseconds of a bare parse
// of both, or of the program's whole load of both into a window made as at start-up; then the
// megabytes the process holds with what it read.
int StartUpRun(const QString &sWhat)
{
    TformMain window; // no register yet: the start-up itself loads nothing
    const bool bLoad = sWhat == QLatin1String("load");
    if (bLoad && !PutRegister())
        return 1;
    pugi::xml_document xml;
    QJsonDocument json;
    QElapsedTimer clock;
    clock.start();
    if (bLoad) {
        // As the start-up loads them: the items read meanwhile, the lines made once for both.
        window.registerModel->Hold(true);
        ReadItemsAheadOfTheRegister();
        LoadRegister(window.sgListings);
        LoadItems();
        window.registerModel->Hold(false);
    } else {
        QFile items(gsTempDataPath + QStringLiteral("items.json"));
        if (!xml.load_file(
                QFile::encodeName(gsTempDataPath + QStringLiteral("register.xml")).constData()) ||
            !items.open(QIODevice::ReadOnly))
            return 1;
        json = QJsonDocument::fromJson(items.readAll());
    }
    const double fMs = Ms(clock);
    const double fRss = RssMB();
    if (bLoad) {
        window.items->WaitForWrites();
        if (!TakeRegister() || window.registerModel->rowCount() != 100000 ||
            window.items->Store().items.size() != 100000)
            return 1;
    } else if (!json.isObject()) {
        return 1;
    }
    std::printf("%.6f %.3f\n", fMs, fRss);
    return 0;
}

// The page shown over the whole register: memory, keystrokes, sorts and export.
int PageRun()
{
    TformMain window;
    window.resize(1366, 768);
    window.PageControl1->setCurrentWidget(window.tabCurrentSales);
    window.show();
    // A moment on the page once the items are prepared, as a person takes before typing: the
    // window makes ready for searches while it is idle. What it then holds, it keeps.
    while (window.items->IsPreparing())
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    QElapsedTimer look;
    look.start();
    while (look.elapsed() < 1500)
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    PrintBench("inventory_100k_rss_page_shown", ProcStatusMB("VmRSS:"), "MB", "250");

    // 50 keystrokes: words typed on and taken back, as a user looks for several things.
    std::vector<double> keystrokes;
    const QStringList typed{QStringLiteral("oak"), QStringLiteral("desk drawer"),
                            QStringLiteral("cafe"), QStringLiteral("blue 54")};
    for (const QString &sWord : typed) {
        for (const QChar c : sWord) {
            QElapsedTimer clock;
            clock.start();
            window.edtSearch->insert(QString(c));
            Settle();
            keystrokes.push_back(Ms(clock));
        }
        for (qsizetype i = 0; i < sWord.size(); ++i) {
            QElapsedTimer clock;
            clock.start();
            window.edtSearch->backspace();
            Settle();
            keystrokes.push_back(Ms(clock));
        }
    }
    if (window.itemsProxy->rowCount() != 100000)
        return 1;
    PrintBench("inventory_100k_search_keystroke_p95", Percentile(keystrokes, 0.95), "ms", "30");
    PrintBench("inventory_100k_search_keystroke_max", Percentile(keystrokes, 1.0), "ms", "-");

    // A sort by each kind of column, by a click on its title; the slowest counts.
    double fSlowestSort = 0;
    QHeaderView *header = window.tblItems->horizontalHeader();
    // The lines at the top: each sort shows others there, or it did not sort.
    const auto top = [&window] {
        std::vector<int> lines;
        for (int iRow = 0; iRow < 50; ++iRow)
            lines.push_back(window.itemsProxy->SourceRow(iRow));
        return lines;
    };
    for (const int iCol : {SG_ITEM, SG_DESC, SG_PRICE, SG_LISTED, COL_STATE}) {
        const std::vector<int> before = top();
        QElapsedTimer clock;
        clock.start();
        header->setSortIndicator(iCol, Qt::AscendingOrder);
        Settle();
        fSlowestSort = qMax(fSlowestSort, Ms(clock));
        if (top() == before)
            return 1;
    }
    PrintBench("inventory_100k_sort_slowest_column", fSlowestSort, "ms", "300");

    // Export of what is shown against writing its bytes, both replacing a file atomically.
    const QString sExportPNE = gsTempDataPath + QStringLiteral("export.csv");
    std::vector<double> exports;
    std::vector<double> writes;
    for (int i = 0; i < 9; ++i) {
        QElapsedTimer clock;
        clock.start();
        SetNextExportAnswer(sExportPNE);
        window.btnExportCsvClick();
        WaitForExport();
        exports.push_back(Ms(clock));
        Settle();
        // Both files the export writes, the items' and their listings'.
        std::vector<QByteArray> written;
        for (const QString &sPNE : {sExportPNE, ListingsExportPNE(sExportPNE)}) {
            QFile exported(sPNE);
            if (!exported.open(QIODevice::ReadOnly))
                return 1;
            written.push_back(exported.readAll());
        }
        clock.restart();
        for (size_t iFile = 0; iFile < written.size(); ++iFile) {
            const QByteArray &bytes = written[iFile];
            QSaveFile plain(gsTempDataPath + QStringLiteral("plain%1.csv").arg(iFile));
            if (!plain.open(QIODevice::WriteOnly) || plain.write(bytes) != bytes.size() ||
                !plain.commit())
                return 1;
        }
        writes.push_back(Ms(clock));
    }
    PrintBench("inventory_100k_export_csv", Median(exports), "ms", "-");
    PrintBench("inventory_100k_write_same_bytes_atomically", Median(writes), "ms", "-");
    PrintBench("inventory_100k_export_vs_write", Median(exports) / Median(writes), "ratio", "2");
    PrintBench("inventory_100k_rss_after_search_sort_export", ProcStatusMB("VmRSS:"), "MB", "250");

    // One item marked sold at a time, as a seller records what went, answered at once: from the
    // click until it returns, then until the window has caught up. Each waits for the last save,
    // as a seller's next click would.
    const QDate today = QDate::currentDate();
    SetSoldAnswerer([today](const TSoldQuestion &question) -> std::optional<TSoldAnswer> {
        return TSoldAnswer{today, {qMax<qint64>(0, question.defaults.prices.value(0))}, {}};
    });
    std::vector<double> marks;
    std::vector<double> caughtUp;
    for (int iLine = 1; iLine < window.registerModel->rowCount() && marks.size() < 9;
         iLine += 997) {
        const TItem *item = window.registerModel->ItemAt(iLine);
        if (!item || item->sold)
            continue;
        const QString sId = item->sId;
        window.tblItems->SelectLines({iLine}, iLine);
        window.items->WaitForWrites();
        Settle();
        if (window.tblItems->SelectedLines() != std::vector<int>{iLine})
            return 1;
        QElapsedTimer clock;
        clock.start();
        window.btnMarkSold->click();
        marks.push_back(Ms(clock));
        Settle();
        caughtUp.push_back(Ms(clock));
        const TItem *marked = window.items->Item(sId);
        if (!marked || !marked->sold || marked->sold->date != today)
            return 1;
        for (QDialog *dialog : window.findChildren<QDialog *>(QStringLiteral("dlgTakeDown")))
            dialog->close();
    }
    window.items->WaitForWrites();
    if (marks.size() != 9)
        return 1;
    PrintBench("inventory_100k_mark_sold_gui_ms", Median(marks), "ms", "50");
    PrintBench("inventory_100k_mark_sold_gui_max", Percentile(marks, 1.0), "ms", "-");
    PrintBench("inventory_100k_mark_sold_settled", Median(caughtUp), "ms", "-");
    return 0;
}

// 10,000 sales whose photos are phone-sized pictures: scrolled a page at a time as fast as the
// window takes it; the longest any step holds the window.
int ScrollRun()
{
    TformMain window;
    window.resize(1366, 768);
    window.PageControl1->setCurrentWidget(window.tabCurrentSales);
    window.show();
    Settle();
    if (window.tblItems->model()->rowCount() != 10000)
        return 1;
    QScrollBar *bar = window.tblItems->verticalScrollBar();
    std::vector<double> steps;
    for (int iValue = 0; iValue <= bar->maximum(); iValue += bar->pageStep()) {
        QElapsedTimer clock;
        clock.start();
        bar->setValue(iValue);
        Settle();
        steps.push_back(Ms(clock));
    }
    PrintBench("inventory_10k_scroll_pages", double(steps.size()), "pages", "-");
    PrintBench("inventory_10k_scroll_longest_stall", Percentile(steps, 1.0), "ms", "50");
    return 0;
}

// The figures a child prints on one line, as many as asked for.
std::vector<double> ChildFigures(const QStringList &arguments, int iCount)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), arguments);
    std::vector<double> figures;
    bool bRead = child.waitForFinished(600000) && child.exitCode() == 0;
    if (bRead)
        for (const QByteArray &word : child.readAllStandardOutput().simplified().split(' ')) {
            bool bNumber = false;
            figures.push_back(word.toDouble(&bNumber));
            bRead = bRead && bNumber;
        }
    if (!bRead || int(figures.size()) != iCount) {
        std::fprintf(stderr, "%s failed\n", qPrintable(arguments.join(QLatin1Char(' '))));
        std::abort();
    }
    return figures;
}

int RunChild(const QStringList &arguments)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(QCoreApplication::applicationFilePath(), arguments);
    return child.waitForFinished(600000) ? child.exitCode() : 1;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc == 3 && qstrcmp(argv[1], "--start-up") == 0) {
        QApplication app(argc, argv); // the workspace is the parent's
        return StartUpRun(QString::fromLocal8Bit(argv[2]));
    }
    if (argc == 2 && qstrcmp(argv[1], "--page") == 0) {
        QApplication app(argc, argv);
        return PageRun();
    }
    if (argc == 2 && qstrcmp(argv[1], "--scroll") == 0) {
        QApplication app(argc, argv);
        return ScrollRun();
    }
    TBenchData data;
    QApplication app(argc, argv);
    {
        TformMain window; // start-up makes the workspace folders
    }
    const QString sGridPNE = gsTempDataPath + QStringLiteral("List/Grid.txt");

    // The first start with items: every row taken in, no items file yet.
    TGridRows rows = Sales(100000);
    const QDate today = QDate::currentDate();
    std::vector<double> migrations;
    TItemStore store;
    for (int i = 0; i < 3; ++i) {
        QElapsedTimer clock;
        clock.start();
        TMigration migration = MigrateRows(rows, {}, today);
        migrations.push_back(Ms(clock) / 1000);
        if (migration.store.items.size() != 100000 || !migration.leftOut.empty())
            return 1;
        store = std::move(migration.store);
    }
    PrintBench("inventory_100k_first_migration_s", Median(migrations), "s", "2");

    // A third of the items sold.
    {
        const TListingIndex index(store);
        std::vector<std::pair<QString, TItemSale>> sales;
        for (size_t i = 1; i < rows.size(); i += 3)
            for (const TMarketplace marketplace : {TMarketplace::Facebook, TMarketplace::Gumtree})
                if (const TItem *item = index.ItemOf({rows[i].last(), marketplace})) {
                    TItemSale sale;
                    sale.date = today.addDays(-int(i % 300));
                    sale.iPrice = qint64(i % 900);
                    sales.emplace_back(item->sId, sale);
                    break;
                }
        for (const auto &[sId, sale] : sales)
            if (!store.MarkSold(sId, sale))
                return 1;
    }
    const QByteArray document = GridDocument(rows, 11);
    const QByteArray itemsDocument = ItemsDocument(store);
    if (!WriteBytes(gsTempDataPath + QStringLiteral("register.xml"), document) ||
        !WriteBytes(gsTempDataPath + QStringLiteral("items.json"), itemsDocument))
        return 1;
    rows.clear();
    store = {};
    PrintBench("inventory_100k_register_size", double(document.size()) / 1e6, "MB", "-");
    PrintBench("inventory_100k_items_size", double(itemsDocument.size()) / 1e6, "MB", "-");

    // Each child prints its milliseconds and the megabytes it then holds.
    std::vector<double> parses;
    std::vector<double> loads;
    std::vector<double> parsedRss;
    std::vector<double> loadedRss;
    for (int i = 0; i < 5; ++i) {
        const std::vector<double> parse =
            ChildFigures({QStringLiteral("--start-up"), QStringLiteral("parse")}, 2);
        const std::vector<double> load =
            ChildFigures({QStringLiteral("--start-up"), QStringLiteral("load")}, 2);
        parses.push_back(parse[0]);
        parsedRss.push_back(parse[1]);
        loads.push_back(load[0]);
        loadedRss.push_back(load[1]);
    }
    const std::string sLoadTarget =
        QStringLiteral("%1 (2x the parse)").arg(2 * Median(parses), 0, 'f', 1).toStdString();
    PrintBench("inventory_100k_bare_parse_ms", Median(parses), "ms", "-");
    PrintBench("inventory_100k_load_ms", Median(loads), "ms", sLoadTarget.c_str());
    PrintBench("inventory_100k_load_vs_parse", Median(loads) / Median(parses), "ratio", "2");
    PrintBench("inventory_100k_rss_bare_parse", Median(parsedRss), "MB", "-");
    PrintBench("inventory_100k_rss_after_load", Median(loadedRss), "MB", "250");

#ifdef Q_OS_UNIX
    sync();
#endif
    // The page over the register: the register is loaded at the window's start-up.
    if (!PutRegister() || RunChild({QStringLiteral("--page")}) != 0 || !TakeRegister())
        return 1;

    // Forty phone photos (12 MP) that 10,000 sales list.
    const QString sPhotos = gsTempDataPath + QStringLiteral("photos/");
    QDir().mkpath(sPhotos);
    for (int i = 0; i < 40; ++i) {
        QImage photo(4000, 3000, QImage::Format_RGB32);
        photo.fill(QColor::fromHsv(i * 9, 120, 200));
        QPainter painter(&photo);
        painter.setBrush(QColor::fromHsv((i * 9 + 180) % 360, 200, 120));
        painter.drawEllipse(photo.rect().adjusted(800, 500, -800, -500));
        painter.end();
        if (!photo.save(sPhotos + QStringLiteral("%1.jpg").arg(i), "JPEG", 90))
            return 1;
    }
    if (!WriteBytes(sGridPNE, GridDocument(Sales(10000, sPhotos + QStringLiteral("%1.jpg")), 11)))
        return 1;
#ifdef Q_OS_UNIX
    sync(); // the photos just made are on disk, not being written while the window scrolls
#endif
    return RunChild({QStringLiteral("--scroll")});
}
