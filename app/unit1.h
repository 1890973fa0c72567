// The main window and the program-wide globals.
#pragma once

#include <QString>
#include <QWidget>

class TformMain : public QWidget
{
    Q_OBJECT

public:
    explicit TformMain(QWidget *parent = nullptr);
};

extern TformMain *formMain;

// Appends an item to a comma list: the item alone when the list is empty.
QString CsvAdd(const QString &sCSVString, const QString &sStringToAdd);
