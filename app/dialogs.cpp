#include "dialogs.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QImageReader>
#include <QStandardPaths>

std::optional<QStringList> TOpenPictureDialog::nextAnswer;

TOpenPictureDialog::TOpenPictureDialog(QWidget *parent)
    : QObject(parent)
    , owner(parent)
{
    const QString sPictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    Directory = QFileInfo(sPictures).isDir() ? sPictures : QDir::homePath();
}

QString TOpenPictureDialog::PictureFilter()
{
    QStringList patterns;
    for (const QByteArray &format : QImageReader::supportedImageFormats()) {
        const QString sLower = QString::fromLatin1(format).toLower();
        for (const QString &sExtension : {sLower, sLower.toUpper()})
            if (!patterns.contains(QStringLiteral("*.") + sExtension))
                patterns << QStringLiteral("*.") + sExtension;
    }
    return tr("Pictures (%1)").arg(patterns.join(u' '));
}

void TOpenPictureDialog::SetNextAnswer(const QStringList &files)
{
    nextAnswer = files;
}

bool TOpenPictureDialog::Execute()
{
    if (nextAnswer) {
        Files = *nextAnswer;
        nextAnswer.reset();
    } else {
        QFileDialog dialog(owner, Title, Directory);
        dialog.setFileMode(bAllowMultiSelect ? QFileDialog::ExistingFiles
                                             : QFileDialog::ExistingFile);
        dialog.setViewMode(QFileDialog::Detail);
        dialog.setNameFilters({PictureFilter(), tr("All files (*)")});
        Files.clear();
        // Qt answers with "/"; hints, the register, logs and companions get the system's form.
        if (dialog.exec() == QDialog::Accepted)
            for (const QString &sFile : dialog.selectedFiles())
                Files << QDir::toNativeSeparators(sFile);
    }
    FileName = Files.value(0);
    if (!FileName.isEmpty())
        Directory = QFileInfo(FileName).absolutePath();
    return !Files.isEmpty();
}
