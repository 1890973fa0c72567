#include "app/settings.h"

#include "DravoLib/dravolib.h"
#include "app/image.h"
#include "app/textfile.h"
#include "app/unit1.h"
#include "editor/photoset.h"

#include <QDir>
#include <QFileInfo>
#include <QSignalBlocker>

#include <algorithm>

QString Settings_Load()
{
    QString sResult = QStringLiteral("FAIL");
    // Applying the saved values raises the controls' change events; their saves must not run.
    gbChangin = true;
    try {
        const QString sSettingsPNE = gsSettingsPath + QStringLiteral("Settings.txt");
        if (QFileInfo::exists(sSettingsPNE)) {
            const QStringList sl = LoadLines(sSettingsPNE);
            if (!sl.isEmpty() && !sl[0].isEmpty()) {
                if (sl[0] == QLatin1String("1"))
                    formMain->radEdge->setChecked(true);
                else if (sl[0] == QLatin1String("2"))
                    formMain->radChrome->setChecked(true);
            }
            if (sl.size() >= 2 && !sl[1].isEmpty())
                formMain->chkWaitForMe->setChecked(StrToBool(sl[1]));
        }
        const QString sPromptPNE = gsSettingsPath + QStringLiteral("Prompt.txt");
        if (QFileInfo::exists(sPromptPNE)) {
            const QStringList sl = LoadLines(sPromptPNE);
            if (!sl.isEmpty() && !sl[0].isEmpty())
                MemoSetText(formMain->Memo1,
                            sl.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n"));
        }
        sResult = QStringLiteral("OK");
    } catch (const std::exception &e) {
        ErrorLog(gsLogDataPath_Error, FailureText(e), QStringLiteral("Settings_Load"));
    }
    gbChangin = false;
    return sResult;
}

QString Settings_Save()
{
    if (gbChangin)
        return QStringLiteral("FAIL");
    try {
        if (gsSettingsPath.isEmpty())
            Fail(QStringLiteral("The settings folder is not known"));
        if (!QFileInfo(gsSettingsPath).isDir())
            QDir().mkdir(gsSettingsPath);
        QStringList sl;
        if (formMain->radEdge->isChecked())
            sl << QStringLiteral("1");
        if (formMain->radChrome->isChecked())
            sl << QStringLiteral("2");
        sl << (formMain->chkWaitForMe->isChecked() ? QStringLiteral("-1") : QStringLiteral("0"));
        SaveLines(gsSettingsPath + QStringLiteral("Settings.txt"), sl);
        SaveLines(gsSettingsPath + QStringLiteral("Prompt.txt"),
                  TextLines(MemoText(formMain->Memo1)));
        return QStringLiteral("OK");
    } catch (const std::exception &e) {
        ErrorLog(gsLogDataPath_Error, FailureText(e), QStringLiteral("Settings_Save"));
        return QStringLiteral("FAIL");
    }
}

namespace {
const char *const FULL_SIZE_PHOTOS = "FullSizePhotos";
}

QString Options_Load()
{
    // The box's change event saves; what is being read must not be written back half done.
    const QSignalBlocker quiet(formMain->chkFullSizePhotos);
    try {
        const QString sOptionsPNE = gsSettingsPath + QStringLiteral("Options.txt");
        if (!QFileInfo::exists(sOptionsPNE))
            return QStringLiteral("OK");
        for (const QString &sLine : LoadLines(sOptionsPNE)) {
            const QString sName = sLine.section(QLatin1Char('='), 0, 0).trimmed();
            const QString sValue = sLine.section(QLatin1Char('='), 1).trimmed();
            // Names this version does not know are left for the version that wrote them.
            if (sName == QLatin1String(FULL_SIZE_PHOTOS))
                formMain->chkFullSizePhotos->setChecked(StrToBool(sValue));
        }
        return QStringLiteral("OK");
    } catch (const std::exception &e) {
        ErrorLog(gsLogDataPath_Error, FailureText(e), QStringLiteral("Options_Load"));
        return QStringLiteral("FAIL");
    }
}

QString Options_Save()
{
    try {
        if (gsSettingsPath.isEmpty())
            Fail(QStringLiteral("The settings folder is not known"));
        if (!QFileInfo(gsSettingsPath).isDir())
            QDir().mkdir(gsSettingsPath);
        const QString sOptionsPNE = gsSettingsPath + QStringLiteral("Options.txt");
        QStringList lines;
        if (QFileInfo::exists(sOptionsPNE))
            for (const QString &sLine : LoadLines(sOptionsPNE))
                if (sLine.section(QLatin1Char('='), 0, 0).trimmed() !=
                    QLatin1String(FULL_SIZE_PHOTOS))
                    lines << sLine;
        lines << QLatin1String(FULL_SIZE_PHOTOS) + QLatin1Char('=') +
                     (formMain->chkFullSizePhotos->isChecked() ? QStringLiteral("1")
                                                               : QStringLiteral("0"));
        SaveLines(sOptionsPNE, lines);
        return QStringLiteral("OK");
    } catch (const std::exception &e) {
        ErrorLog(gsLogDataPath_Error, FailureText(e), QStringLiteral("Options_Save"));
        return QStringLiteral("FAIL");
    }
}

QString Options_Value(const QString &sName)
{
    try {
        const QString sOptionsPNE = gsSettingsPath + QStringLiteral("Options.txt");
        if (gsSettingsPath.isEmpty() || !QFileInfo::exists(sOptionsPNE))
            return {};
        for (const QString &sLine : LoadLines(sOptionsPNE))
            if (sLine.section(QLatin1Char('='), 0, 0).trimmed() == sName)
                return sLine.section(QLatin1Char('='), 1).trimmed();
    } catch (const std::exception &e) {
        ErrorLog(gsLogDataPath_Error, FailureText(e), QStringLiteral("Options_Value"));
    }
    return {};
}

QString Options_Set(const QList<QPair<QString, QString>> &values)
{
    try {
        if (gsSettingsPath.isEmpty())
            Fail(QStringLiteral("The settings folder is not known"));
        if (!QFileInfo(gsSettingsPath).isDir())
            QDir().mkdir(gsSettingsPath);
        const QString sOptionsPNE = gsSettingsPath + QStringLiteral("Options.txt");
        QStringList lines;
        if (QFileInfo::exists(sOptionsPNE))
            for (const QString &sLine : LoadLines(sOptionsPNE)) {
                const QString sName = sLine.section(QLatin1Char('='), 0, 0).trimmed();
                if (std::none_of(values.begin(), values.end(),
                                 [&](const auto &value) { return value.first == sName; }))
                    lines << sLine;
            }
        for (const auto &[sName, sValue] : values) {
            // One line each: a line break in a value would make a line of its own.
            if (sValue.contains(QLatin1Char('\n')) || sValue.contains(QLatin1Char('\r')))
                Fail(QStringLiteral("The option %1 holds a line break").arg(sName));
            lines << sName + QLatin1Char('=') + sValue;
        }
        SaveLines(sOptionsPNE, lines);
        return QStringLiteral("OK");
    } catch (const std::exception &e) {
        ErrorLog(gsLogDataPath_Error, FailureText(e), QStringLiteral("Options_Set"));
        return QStringLiteral("FAIL");
    }
}

void TformMain::chkFullSizePhotosChange()
{
    Options_Save();
    for (const TImage *photo : PhotoControls())
        PrepareForEstimate(photo);
}

void TformMain::Change()
{
    Settings_Save();
}
