#include "DravoLib/dravolib.h"
#include "app/unit1.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    DravoLib_UseOpenSsl();
    TformMain window;
    PlaceOnScreen(&window);
    window.show();
    return app.exec();
}
