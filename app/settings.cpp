#include "app/settings.h"

#include "DravoLib/dravolib.h"
#include "app/image.h"
#include "app/textfile.h"
#include "app/unit1.h"
#include "editor/photoset.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSignalBlocker>

#include <algorithm>

namespace {

const char *const FULL_SIZE_PHOTOS = "FullSizePhotos";
const char *const GUMTREE_COUNTRY = "GumtreeCountry";

// The countries whose Gumtree the posting assistant opens, as the drop-down names them, and the
// currency the default prompt asks the estimate to be converted to.
struct TCountry
{
    const char *sCode;
    const char *sName;
    const char *sCurrency;
};
const TCountry COUNTRIES[] = {{"AU", "Australia", "AUD"}, {"GB", "United Kingdom", "GBP"}};
const QString PROMPT_CURRENCY = QStringLiteral("convert your USD estimate to %1");

QString gsBuiltInPrompt;       // the window's own prompt, in Australian dollars
bool gbPromptOfItsOwn = false; // the workspace gave the window its prompt when it started

const TCountry &ChosenCountry()
{
    if (formMain)
        for (const TCountry &country : COUNTRIES)
            if (formMain->cmbCountry->currentText() == QLatin1String(country.sName))
                return country;
    return COUNTRIES[0];
}

QString DefaultPrompt(const TCountry &country)
{
    return QString(gsBuiltInPrompt)
        .replace(PROMPT_CURRENCY.arg(QLatin1String(COUNTRIES[0].sCurrency)),
                 PROMPT_CURRENCY.arg(QLatin1String(country.sCurrency)));
}

// A workspace that had no prompt of its own asks in the chosen country's currency, unless the
// seller has changed the prompt since: only a default prompt is replaced.
void PromptInCountryCurrency()
{
    if (gbPromptOfItsOwn || gsBuiltInPrompt.isEmpty())
        return;
    const QString sPrompt = MemoText(formMain->Memo1);
    const QString sWanted = DefaultPrompt(ChosenCountry());
    if (sPrompt == sWanted)
        return;
    for (const TCountry &country : COUNTRIES)
        if (sPrompt == DefaultPrompt(country)) {
            MemoSetText(formMain->Memo1, sWanted);
            return;
        }
}

// Replaces the names' lines of "Options.txt", or adds them, keeping every other line as it is.
QString SaveOptions(const QList<QPair<QString, QString>> &values, const QString &sSender)
{
    try {
        if (gsSettingsPath.isEmpty())
            Fail(QStringLiteral("The settings folder is not known"));
        if (!QFileInfo(gsSettingsPath).isDir())
            QDir().mkdir(gsSettingsPath);
        const QString sOptionsPNE = gsSettingsPath + QStringLiteral("Options.txt");
        QStringList lines;
        QList<bool> written(values.size(), false);
        const auto line = [&](qsizetype i) {
            const auto &[sName, sValue] = values[i];
            // One line each: a line break in a value would make a line of its own.
            if (sValue.contains(QLatin1Char('\n')) || sValue.contains(QLatin1Char('\r')))
                Fail(QStringLiteral("The option %1 holds a line break").arg(sName));
            written[i] = true;
            return sName + QLatin1Char('=') + sValue;
        };
        if (QFileInfo::exists(sOptionsPNE))
            for (const QString &sOld : LoadLines(sOptionsPNE)) {
                const QString sName = sOld.section(QLatin1Char('='), 0, 0).trimmed();
                const auto found =
                    std::find_if(values.begin(), values.end(),
                                 [&](const auto &value) { return value.first == sName; });
                if (found == values.end())
                    lines << sOld;
                else if (!written[found - values.begin()])
                    lines << line(found - values.begin()); // in its place; any copy after it goes
            }
        for (qsizetype i = 0; i < values.size(); ++i)
            if (!written[i])
                lines << line(i);
        SaveLines(sOptionsPNE, lines);
        return QStringLiteral("OK");
    } catch (const std::exception &e) {
        ErrorLog(gsLogDataPath_Error, FailureText(e), sSender);
        return QStringLiteral("FAIL");
    }
}

QString SaveOption(const QString &sName, const QString &sValue, const QString &sSender)
{
    return SaveOptions({{sName, sValue}}, sSender);
}

} // namespace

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
        // Decided before anything is written: any change on the page writes Prompt.txt.
        gsBuiltInPrompt = MemoText(formMain->Memo1);
        gbPromptOfItsOwn = false;
        const QString sPromptPNE = gsSettingsPath + QStringLiteral("Prompt.txt");
        if (QFileInfo::exists(sPromptPNE)) {
            const QStringList sl = LoadLines(sPromptPNE);
            if (!sl.isEmpty() && !sl[0].isEmpty()) {
                MemoSetText(formMain->Memo1,
                            sl.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n"));
                gbPromptOfItsOwn = true;
            }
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

QString Options_Load()
{
    // The controls' change events save; what is being read must not be written back half done.
    const QSignalBlocker quietPhotos(formMain->chkFullSizePhotos);
    const QSignalBlocker quietCountry(formMain->cmbCountry);
    try {
        const QString sOptionsPNE = gsSettingsPath + QStringLiteral("Options.txt");
        if (QFileInfo::exists(sOptionsPNE))
            for (const QString &sLine : LoadLines(sOptionsPNE)) {
                const QString sName = sLine.section(QLatin1Char('='), 0, 0).trimmed();
                const QString sValue = sLine.section(QLatin1Char('='), 1).trimmed();
                // Names this version does not know are left for the version that wrote them,
                // and so is a country it has no Gumtree for.
                if (sName == QLatin1String(FULL_SIZE_PHOTOS))
                    formMain->chkFullSizePhotos->setChecked(StrToBool(sValue));
                else if (sName == QLatin1String(GUMTREE_COUNTRY))
                    for (const TCountry &country : COUNTRIES)
                        if (sValue.compare(QLatin1String(country.sCode), Qt::CaseInsensitive) == 0)
                            formMain->cmbCountry->setCurrentText(QLatin1String(country.sName));
            }
        // The prompt is the country's already: loading writes nothing.
        gbChangin = true;
        PromptInCountryCurrency();
        gbChangin = false;
        return QStringLiteral("OK");
    } catch (const std::exception &e) {
        gbChangin = false;
        ErrorLog(gsLogDataPath_Error, FailureText(e), QStringLiteral("Options_Load"));
        return QStringLiteral("FAIL");
    }
}

QString Options_Save()
{
    return SaveOption(QLatin1String(FULL_SIZE_PHOTOS),
                      formMain->chkFullSizePhotos->isChecked() ? QStringLiteral("1")
                                                               : QStringLiteral("0"),
                      QStringLiteral("Options_Save"));
}

QString Options_SaveCountry()
{
    return SaveOption(QLatin1String(GUMTREE_COUNTRY), GumtreeCountry(),
                      QStringLiteral("Options_SaveCountry"));
}

QString GumtreeCountry()
{
    return QLatin1String(ChosenCountry().sCode);
}

QHash<QString, QString> Options_Values()
{
    QHash<QString, QString> values;
    try {
        const QString sOptionsPNE = gsSettingsPath + QStringLiteral("Options.txt");
        if (gsSettingsPath.isEmpty() || !QFileInfo::exists(sOptionsPNE))
            return values;
        for (const QString &sLine : LoadLines(sOptionsPNE)) {
            const QString sName = sLine.section(QLatin1Char('='), 0, 0).trimmed();
            // The first line of a name holds, as a save keeps it.
            if (!values.contains(sName))
                values.insert(sName, sLine.section(QLatin1Char('='), 1).trimmed());
        }
    } catch (const std::exception &e) {
        ErrorLog(gsLogDataPath_Error, FailureText(e), QStringLiteral("Options_Values"));
    }
    return values;
}

QString Options_Set(const QList<QPair<QString, QString>> &values)
{
    return SaveOptions(values, QStringLiteral("Options_Set"));
}

void TformMain::chkFullSizePhotosChange()
{
    Options_Save();
    for (const TImage *photo : PhotoControls())
        PrepareForEstimate(photo);
}

void TformMain::cmbCountryChange()
{
    try {
        Options_SaveCountry();
        PromptInCountryCurrency();
    } catch (const std::exception &e) {
        ErrorLog(gsLogDataPath_Error, FailureText(e), QStringLiteral("cmbCountryChange"));
    }
}

void TformMain::Change()
{
    Settings_Save();
}
