// Waits with MyDelay for the number of milliseconds given while its window is closed after a
// moment; prints "waiting" and "returned" around the wait.
#include "DravoLib/dravolib.h"

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <cstdio>

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const qint64 iDelay = argc > 1 ? QByteArray(argv[1]).toLongLong() : 60000;
    QWidget window;
    window.show();
    QTimer::singleShot(0, [iDelay] {
        std::puts("waiting");
        std::fflush(stdout);
        MyDelay(iDelay);
        std::puts("returned");
        std::fflush(stdout);
    });
    QTimer::singleShot(100, &window, &QWidget::close);
    return app.exec();
}
