// Saves a picture of each visible page of the main window into the folder given, with an ad
// being edited (three photos of different shapes, the fields filled) and listed sales with their
// pictures, two of them sold; then a photo being dragged to another place, and the "Listed" page
// searched and sorted.
// A second argument is added to the file names (for example "-150" for a scaled run).
#include "DravoLib/dravolib.h"
#include "app/image.h"
#include "app/stringgrid.h"
#include "app/unit1.h"
#include "editor/photoset.h"
#include "posting/journal.h"
#include "posting/postsview.h"
#include "register/gridfile.h"
#include "register/items.h"
#include "register/itemsproxy.h"
#include "register/itemsview.h"

#include <QApplication>
#include <QComboBox>
#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>

namespace {

// A brass desk lamp, drawn: enough of a photo to show the tiles' shapes.
QImage LampPhoto(int iWidth, int iHeight, QColor wall)
{
    QImage image(iWidth, iHeight, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient light(0, 0, 0, iHeight);
    light.setColorAt(0, wall.lighter(130));
    light.setColorAt(1, wall.darker(130));
    painter.fillRect(image.rect(), light);
    painter.fillRect(QRect(0, iHeight * 3 / 4, iWidth, iHeight / 4), QColor(0x6B, 0x4A, 0x2B));
    const QColor brass(0xC9, 0xA2, 0x3F);
    painter.setPen(QPen(brass.darker(140), iWidth / 60));
    painter.setBrush(brass);
    const int iX = iWidth / 2;
    painter.drawEllipse(QPoint(iX, iHeight * 3 / 4), iWidth / 6, iHeight / 30);
    painter.drawLine(iX, iHeight * 3 / 4, iX - iWidth / 10, iHeight * 2 / 5);
    painter.drawLine(iX - iWidth / 10, iHeight * 2 / 5, iX + iWidth / 12, iHeight / 5);
    painter.drawPie(QRect(iX, iHeight / 8, iWidth / 4, iHeight / 4), 180 * 16, 160 * 16);
    return image;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QString sOut = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    const QString sSuffix = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();
    QDir().mkpath(sOut);
    QTemporaryDir photos;
    TformMain window;
    PlaceOnScreen(&window);
    window.show();

    window.PageControl1->setCurrentWidget(window.tabMain);
    const QList<QSize> shapes{{800, 600}, {600, 800}, {700, 700}};
    const QList<QColor> walls{QColor(0x9F, 0xB8, 0xC8), QColor(0xC8, 0xB8, 0x9F),
                              QColor(0xB0, 0xC0, 0xA8)};
    for (int i = 0; i < shapes.size(); ++i) {
        const QString sPNE = photos.filePath(QStringLiteral("lamp-%1.jpg").arg(i + 1));
        LampPhoto(shapes[i].width(), shapes[i].height(), walls[i]).save(sPNE, "JPEG", 90);
        UploadImage(sPNE);
    }
    window.edtTitle->setText(QStringLiteral("Brass desk lamp, adjustable arm"));
    MemoSetText(
        window.memoDesc,
        QStringLiteral("Solid brass desk lamp with an adjustable arm and a weighted base.\r\n"
                       "Works perfectly; a small dent on the shade.\r\nPick-up only."));
    window.edtPrice->setText(QStringLiteral("35"));
    ComboSetText(window.cmbCond, QStringLiteral("Used - Good"));
    MemoSetText(window.memoTags, QStringLiteral("lamp, desk lamp, brass, vintage, lighting"));
    ComboSetText(window.cmbCategory, QStringLiteral("Household"));
    window.chkFb->setChecked(true);
    window.chkGumtree->setChecked(true);
    ShowStatus(QStringLiteral("The estimate filled in the ad."));

    // Sales with their photo copies in their sale folders, two of them sold.
    struct TSale
    {
        const char *sTitle, *sDesc, *sPrice, *sListed, *sCondition, *sFb, *sGumtree, *sCategory,
            *sTags, *sUID;
        QColor wall;
    };
    const TSale sales[] = {
        {"Oak writing desk", "Solid oak, two drawers", "120", "2 Dec 2026", "Used - Good", "1", "1",
         "Furniture", "desk, oak", "K3J9Q2M8W4T6Z1X5", QColor(0x8F, 0x6A, 0x4A)},
        {"Road bike 54 cm", "Aluminium frame, 18 gears", "260", "5 Dec 2026", "Used - Like New",
         "0", "1", "Bicycles", "bike, road", "P7R2D4N8C1V6B3L9", QColor(0x5A, 0x7A, 0xA8)},
        {"Kettle, stainless", "1.7 litres, boils fast", "15", "11 Dec 2026", "Used - Fair", "1",
         "0", "Appliances", "kettle", "F5G8H1J4K7L2M9N3", QColor(0xB8, 0xB8, 0xB0)},
        {"Brass desk lamp", "Adjustable arm, weighted base", "35", "12/12/2026", "Used - Good", "1",
         "1", "Household", "lamp, brass", "L4M8N2P6Q1R5S9T3", QColor(0x9F, 0xB8, 0xC8)},
        {"Café table, round", "Marble top, cast iron base", "90", "13 Dec 2026", "Used - Good", "1",
         "1", "Furniture", "table, cafe", "C2D6E1F5G9H3J7K4", QColor(0xC8, 0xB8, 0x9F)},
        {"Floor lamp, linen shade", "1.6 m, foot switch", "25", "14 Dec 2026", "Used - Good", "0",
         "1", "Household", "lamp, floor", "W1X5Y9Z3A7B2C6D4", QColor(0xB0, 0xC0, 0xA8)},
        {"Garden bench, teak", "Seats three, oiled this spring", "140", "15 Dec 2026",
         "Used - Good", "1", "1", "Garden", "bench, teak", "G8H2J6K1L5M9N3P7",
         QColor(0x7A, 0x9A, 0x6A)},
    };
    TGridRows rows(1, TGridRow(11));
    for (const TSale &sale : sales) {
        const QString sFolder = SaleFolder(QLatin1String(sale.sUID));
        QDir().mkpath(sFolder);
        const QString sPhoto = QDir::toNativeSeparators(sFolder + QStringLiteral("/0.jpg"));
        LampPhoto(400, 300, sale.wall).save(sPhoto, "JPEG", 90);
        rows.push_back({QString::fromUtf8(sale.sTitle), QLatin1String(sale.sDesc),
                        QLatin1String(sale.sPrice), QLatin1String(sale.sListed),
                        QLatin1String(sale.sCondition), QLatin1String(sale.sFb),
                        QLatin1String(sale.sGumtree), sPhoto, QLatin1String(sale.sCategory),
                        QLatin1String(sale.sTags), QLatin1String(sale.sUID)});
    }
    window.sgListings->SetRows(rows);
    window.items->Adopt(window.sgListings->Rows());
    for (const auto &[sUID, sale] :
         {std::pair{QStringLiteral("F5G8H1J4K7L2M9N3"),
                    TItemSale{QDate(2026, 12, 14), 12, QStringLiteral("facebook"), {}, {}}},
          std::pair{QStringLiteral("P7R2D4N8C1V6B3L9"),
                    TItemSale{QDate(2026, 12, 15), 240, QStringLiteral("gumtree"), {}, {}}}})
        if (const TItem *item = window.items->ItemOfRow(sUID))
            window.items->MarkSold({{item->sId, sale}});
    window.itemsProxy->StatesChanged();

    // Posts running, waiting and ended, as the journal tells them.
    const QDateTime now = QDateTime::currentDateTime();
    const auto journal = [&](int iSecondsAgo, const char *launch, const char *marketplace,
                             const char *event, const char *title, const char *detail) {
        JournalEvent({now.addSecs(-iSecondsAgo), QLatin1String(launch), QLatin1String(marketplace),
                      QLatin1String(event), QString(), QLatin1String(title),
                      QLatin1String(detail)});
    };
    journal(3600, "p1", "Gumtree", "started", "Oak writing desk", "");
    journal(3500, "p1", "Gumtree", "posted", "Oak writing desk", "1490011223");
    journal(3490, "p1", "Gumtree", "ended", "Oak writing desk", "exit code 0, a sale reported");
    journal(1800, "p2", "Facebook Marketplace", "started", "Kettle, stainless", "");
    journal(1700, "p2", "Facebook Marketplace", "ended", "Kettle, stainless",
            "exit code 1, no sale reported");
    journal(900, "p3", "Gumtree", "started", "Road bike 54 cm", "");
    journal(600, "p3", "Gumtree", "stopped", "Road bike 54 cm", "stopped by the user");
    journal(125, "p4", "Gumtree", "started", "Brass desk lamp, adjustable arm", "");
    journal(95, "p5", "Facebook Marketplace", "started", "Brass desk lamp, adjustable arm", "");
    journal(30, "p6", "Gumtree", "queued", "Garden bench, teak", "");
    window.pnlPosts->Refresh();

    QTimer::singleShot(500, [&] {
        const auto save = [&](const QString &sName) {
            // The pictures are made once the page shows them, off the window's thread.
            QElapsedTimer shown;
            shown.start();
            while (shown.elapsed() < 1000)
                QApplication::processEvents(QEventLoop::AllEvents, 50);
            window.grab().save(sOut + QStringLiteral("/window-") + sName + sSuffix +
                               QStringLiteral(".png"));
        };
        for (int i = 0; i < window.PageControl1->count(); ++i) {
            if (!window.PageControl1->isTabVisible(i))
                continue;
            window.PageControl1->setCurrentIndex(i);
            save(window.PageControl1->widget(i)->objectName());
        }
        // A photo carried to the third place: the others have made way, the cover mark moved
        // to the photo now first.
        window.PageControl1->setCurrentWidget(window.tabMain);
        TImage *carried = PhotoControls().first();
        const QPoint target = PhotoControls().last()->geometry().center();
        const auto mouse = [&](QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
            const QPoint global = carried->parentWidget()->mapToGlobal(at);
            QMouseEvent event(type, carried->mapFromGlobal(global), global, Qt::LeftButton, buttons,
                              Qt::NoModifier);
            QApplication::sendEvent(carried, &event);
        };
        mouse(QEvent::MouseButtonPress, carried->geometry().center(), Qt::LeftButton);
        mouse(QEvent::MouseMove, carried->geometry().center() + QPoint(30, 10), Qt::LeftButton);
        mouse(QEvent::MouseMove, target, Qt::LeftButton);
        save(QStringLiteral("tabMain-drag"));
        mouse(QEvent::MouseButtonRelease, target, Qt::NoButton);

        // A search on the inventory, sorted by price.
        window.PageControl1->setCurrentWidget(window.tabCurrentSales);
        window.edtSearch->setText(QStringLiteral("lamp"));
        window.tblItems->sortByColumn(SG_PRICE, Qt::AscendingOrder);
        save(QStringLiteral("tabCurrentSales-search"));
        app.quit();
    });
    return app.exec();
}
