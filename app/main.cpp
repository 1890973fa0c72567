#include "app/unit1.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    TformMain window;
    formMain = &window;
    window.show();
    const int iResult = app.exec();
    formMain = nullptr;
    return iResult;
}
