// Saves a picture of each visible page of the main window into the folder given.
#include "app/unit1.h"

#include <QApplication>
#include <QDir>
#include <QTabWidget>
#include <QTimer>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QString sOut = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    QDir().mkpath(sOut);
    TformMain window;
    window.show();
    QTimer::singleShot(500, [&] {
        for (int i = 0; i < window.PageControl1->count(); ++i) {
            if (!window.PageControl1->isTabVisible(i))
                continue;
            window.PageControl1->setCurrentIndex(i);
            QApplication::processEvents();
            const QString sName = window.PageControl1->widget(i)->objectName();
            window.grab().save(sOut + QStringLiteral("/window-") + sName + QStringLiteral(".png"));
        }
        app.quit();
    });
    return app.exec();
}
