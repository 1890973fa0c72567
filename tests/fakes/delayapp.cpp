// Waits with MyDelay for the number of milliseconds given while its window is closed after a
// moment; prints "waiting" and "returned" around the wait.
// With "--reduce PHOTO" it reduces the photo for the estimate instead, prints "reduced SIZE" and
// waits to be ended, its reduced photo held.
#include "DravoLib/dravolib.h"
#include "DravoLib/photoreduce.h"

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <cstdio>

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (const QStringList arguments = app.arguments();
        arguments.size() == 3 && arguments[1] == QLatin1String("--reduce")) {
        const std::atomic<bool> cancelled{false};
        const TReduction reduction = ReducedPhoto(arguments[2], cancelled);
        std::printf("reduced %lld\n", reduction.photo ? reduction.photo->Size() : -1LL);
        std::fflush(stdout);
        return app.exec();
    }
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
