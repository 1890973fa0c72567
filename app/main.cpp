#include "app/unit1.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    TformMain window;
    PlaceOnScreen(&window);
    window.show();
    return app.exec();
}
