#include "unit1.h"

TformMain *formMain = nullptr;

TformMain::TformMain(QWidget *parent)
    : QWidget(parent)
{
    setWindowTitle(QStringLiteral("Quandle"));
    resize(1123, 600);
}

QString CsvAdd(const QString &sCSVString, const QString &sStringToAdd)
{
    if (sCSVString.isEmpty())
        return sStringToAdd;
    return sCSVString + QLatin1Char(',') + sStringToAdd;
}
