#include "app/startup.h"

#include "DravoLib/dravolib.h"
#include "app/settings.h"
#include "app/stringgrid.h"
#include "app/textfile.h"
#include "app/unit1.h"
#include "buildsettings.h"
#include "estimate/estimation.h"
#include "posting/journal.h"
#include "posting/reports.h"
#include "register/gridfile.h"
#include "register/inventoryactions.h"
#include "register/itemstore.h"
#include "register/registermodel.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <optional>

namespace {

const QString DEV_ROOT_FOLDER = QString::fromUtf8(DEV_ROOT_FOLDER_UTF8);

#ifdef Q_OS_WIN
const QString EXE_SUFFIX = QStringLiteral(".exe");
#else
const QString EXE_SUFFIX;
#endif

QString Native(const QString &sPath)
{
    return QDir::toNativeSeparators(sPath);
}

// One start-up step: a failure is logged and the steps after it still run.
template<typename TWork>
void Step(TWork &&work)
{
    try {
        work();
    } catch (const std::exception &e) {
        ErrorLog(gsLogDataPath_Error, FailureText(e), QStringLiteral("FormCreate"));
    }
}

} // namespace

bool IsDevelopmentLayout(const QString &sExeFolder, const QString &sDevRootFolder)
{
    return !sDevRootFolder.isEmpty() && sExeFolder.contains(sDevRootFolder, Qt::CaseSensitive);
}

TInstallLayout InstallLayout(const QString &sExeFolder, const QString &sDevRootFolder)
{
    if (IsDevelopmentLayout(sExeFolder, sDevRootFolder)) {
        const QString sRoot = sDevRootFolder + QDir::separator();
        const QString sBuild = Native(QStringLiteral("/bin/Debug/net8.0/"));
        return {sRoot, sRoot + QStringLiteral("DozidozAzad") + sBuild + "DozidozAzad" + EXE_SUFFIX,
                sRoot + QStringLiteral("VovizodiZede") + sBuild + "VovizodiZede" + EXE_SUFFIX,
                sRoot + QStringLiteral("Zozadiviv") + sBuild + "Zozadiviv" + EXE_SUFFIX};
    }
    const QChar cSep = QDir::separator();
    return {sExeFolder, sExeFolder + "DozidozAzad" + cSep + "DozidozAzad" + EXE_SUFFIX,
            sExeFolder + "VovizodiZede" + cSep + "VovizodiZede" + EXE_SUFFIX,
            sExeFolder + "Zozadiviv" + cSep + "Zozadiviv" + EXE_SUFFIX};
}

// Runs once while the window is being made. Each step that fails is logged under "FormCreate"
// and does not stop the others: a missing version file must not keep the saved settings from
// loading, or the next change of a setting would overwrite them with the defaults.
void TformMain::FormCreate(QObject *)
{
    ShareOneHeap();
    const QChar cSep = QDir::separator();
    // 1, 2: install folder and companion programs
    const TInstallLayout layout =
        InstallLayout(Native(QCoreApplication::applicationDirPath()) + cSep, DEV_ROOT_FOLDER);
    gsProgramInstallPath = layout.sInstallPath;
    gsGumTreePath = layout.sGumTreePath;
    gsFaceBookPath = layout.sFaceBookPath;
    gsEstimatorPath = layout.sEstimatorPath;

    // 3 to 9: the workspace folders
    const QString sWorkspace = DravoLib_WorkspacePath();
    Step([&] {
        if (sWorkspace.isEmpty())
            Fail(QStringLiteral("The per-user application data folder is not known"));
        // Windows always has the local application data folder; a fresh Linux account may lack
        // ~/.local/share.
        const QString sDataFolder = QFileInfo(QDir::cleanPath(sWorkspace)).path();
        if (!QFileInfo(sDataFolder).isDir() && !QDir().mkpath(sDataFolder))
            Fail(QStringLiteral("Unable to create directory \"%1\"").arg(sDataFolder));
        CreateFolderIfMissing(sWorkspace);
    });
    if (!sWorkspace.isEmpty()) {
        gsSettingsPath = sWorkspace + "Settings" + cSep;
        Step([] { CreateFolderIfMissing(gsSettingsPath); });
        gsTempDataPath = sWorkspace + "Temp" + cSep;
        Step([] { CreateFolderIfMissing(gsTempDataPath); });
        Step([] { CreateFolderIfMissing(gsTempDataPath + "EdgeDriver"); });
        Step([] { CreateFolderIfMissing(gsTempDataPath + "ChromeDriver"); });
        gsLogDataPath = gsTempDataPath + "Logs" + cSep;
        Step([] { CreateFolderIfMissing(gsLogDataPath); });
        gsLogDataPath_Error = gsLogDataPath + "GUIErrorLog.txt";
    }

    // 10, 11: the listings register, then the items kept beside it, which take in its rows.
    sgListings->SetRowCount(1);
    registerModel->Hold(true);
    Step([] {
        if (!gsTempDataPath.isEmpty())
            ReadItemsAheadOfTheRegister();
    });
    Step([this] {
        if (!gsTempDataPath.isEmpty())
            LoadRegister(sgListings);
    });
    // The posting journal is read once, for the items and for the posts it leaves uncertain.
    std::optional<TJournal> journal;
    Step([&journal] {
        if (!gsTempDataPath.isEmpty()) {
            journal = LoadJournal();
            LoadItems(journal->entries);
        }
    });
    registerModel->Hold(false);
    ReturnFreedMemory(); // what reading both files took and let go

    // 12: the version label
    Step([this] {
        gsCurrVersion.clear();
        for (const QString &sLine : LoadLines(gsProgramInstallPath + "Current_Version.txt"))
            gsCurrVersion += sLine + QStringLiteral("\r\n");
        QString sCaption = gsCurrVersion;
        sCaption.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        lblVersion->setText(sCaption.trimmed());
    });

    // 13: settings and prompt, whenever their folder is known
    if (!gsSettingsPath.isEmpty()) {
        Settings_Load();
        Options_Load();
        Step([] { gEstimation->Load(); });
    }

    // Sales posted after the program last closed are recorded from what their companion left;
    // posts that were under way when it ended are not known to be done.
    Step([&journal] {
        // What a report left was journaled as it was recorded.
        if (RecordLeftReports())
            journal.reset();
    });
    Step([&journal] {
        if (journal)
            ReportUncertainPosts(*journal);
        else
            ReportUncertainPosts();
    });
}
