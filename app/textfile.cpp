#include "textfile.h"

#include "DravoLib/dravolib.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>

#include <cmath>

void CreateFolderIfMissing(const QString &sFolder)
{
    if (QFileInfo(sFolder).isDir())
        return;
    if (!QDir().mkdir(sFolder))
        Fail(QStringLiteral("Unable to create directory \"%1\"").arg(sFolder));
}

QByteArray LoadBytes(const QString &sPNE)
{
    QFile file(sPNE);
    if (!file.open(QIODevice::ReadOnly))
        Fail(file.errorString() + QStringLiteral(": ") + sPNE);
    return file.readAll();
}

QStringList TextLines(const QString &sText)
{
    static const QRegularExpression lineBreak(QStringLiteral("\r\n|\r|\n"));
    if (sText.isEmpty())
        return {};
    QStringList lines = sText.split(lineBreak);
    if (lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

QStringList LoadLines(const QString &sPNE)
{
    return TextLines(QString::fromUtf8(LoadBytes(sPNE)));
}

void SaveBytes(const QString &sPNE, const QByteArray &bytes, const TSaveFileFactory &factory,
               const std::function<void()> &beforeCommit)
{
    QString sFailure;
    const bool bSaved = DravoLib_CommitWithRetry([&] {
        std::unique_ptr<QSaveFile> file =
            factory ? factory(sPNE) : std::make_unique<QSaveFile>(sPNE);
        if (!file->open(QIODevice::WriteOnly) || file->write(bytes) != bytes.size())
            Fail(file->errorString() + QStringLiteral(": ") + sPNE);
        if (beforeCommit)
            beforeCommit();
        if (file->commit())
            return true;
        sFailure = file->errorString();
        return false;
    });
    if (!bSaved)
        Fail(sFailure + QStringLiteral(": ") + sPNE);
}

void SaveLines(const QString &sPNE, const QStringList &lines)
{
    QByteArray bytes;
    for (const QString &sLine : lines)
        bytes += sLine.toUtf8() + "\r\n";
    SaveBytes(sPNE, bytes);
}

bool StrToBool(const QString &sValue)
{
    bool bNumber = false;
    const double fValue = sValue.toDouble(&bNumber);
    if (bNumber && std::isfinite(fValue))
        return fValue != 0.0;
    if (sValue.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0)
        return true;
    if (sValue.compare(QLatin1String("False"), Qt::CaseInsensitive) == 0)
        return false;
    Fail(QStringLiteral("\"%1\" is not a valid boolean value").arg(sValue));
}
