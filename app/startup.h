// Start-up: where the program and its companion programs are, and the workspace folders.
#pragma once

#include <QString>

struct TInstallLayout
{
    QString sInstallPath; // with a trailing separator
    QString sGumTreePath;
    QString sFaceBookPath;
    QString sEstimatorPath;
};

// The development layout applies when the executable's folder contains sDevRootFolder
// (letter case counts); an empty sDevRootFolder never applies.
bool IsDevelopmentLayout(const QString &sExeFolder, const QString &sDevRootFolder);
TInstallLayout InstallLayout(const QString &sExeFolder, const QString &sDevRootFolder);
