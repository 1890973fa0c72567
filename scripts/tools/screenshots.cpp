// Saves a picture of each visible page of the main window into the folder given, with an ad
// being edited (three photos of different shapes, the fields filled) and a few listed sales.
// A second argument is added to the file names (for example "-150" for a scaled run).
#include "DravoLib/dravolib.h"
#include "app/stringgrid.h"
#include "app/unit1.h"
#include "editor/photoset.h"
#include "posting/journal.h"
#include "posting/postsview.h"
#include "register/gridfile.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QImage>
#include <QLineEdit>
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

    TGridRows rows(1, QStringList(11));
    rows.push_back({"Oak writing desk", "Solid oak, two drawers", "120", "2 Dec 2026",
                    "Used - Good", "1", "1", "", "Furniture", "desk, oak", "K3J9Q2M8W4T6Z1X5"});
    rows.push_back({"Road bike 54 cm", "Aluminium frame, 18 gears", "260", "5 Dec 2026",
                    "Used - Like New", "0", "1", "", "Bicycles", "bike, road", "P7R2D4N8C1V6B3L9"});
    rows.push_back({"Kettle, stainless", "1.7 litres, boils fast", "15", "11 Dec 2026",
                    "Used - Fair", "1", "0", "", "Appliances", "kettle", "F5G8H1J4K7L2M9N3"});
    window.sgListings->SetRows(rows);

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
        for (int i = 0; i < window.PageControl1->count(); ++i) {
            if (!window.PageControl1->isTabVisible(i))
                continue;
            window.PageControl1->setCurrentIndex(i);
            QApplication::processEvents();
            const QString sName = window.PageControl1->widget(i)->objectName();
            window.grab().save(sOut + QStringLiteral("/window-") + sName + sSuffix +
                               QStringLiteral(".png"));
        }
        app.quit();
    });
    return app.exec();
}
