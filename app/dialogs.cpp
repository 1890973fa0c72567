#include "dialogs.h"

#include <QFileDialog>
#include <QImageReader>

std::optional<QStringList> TOpenPictureDialog::nextAnswer;

TOpenPictureDialog::TOpenPictureDialog(QWidget *parent)
    : QObject(parent)
    , owner(parent)
{}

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
        QStringList patterns;
        for (const QByteArray &format : QImageReader::supportedImageFormats())
            patterns << QStringLiteral("*.") + QString::fromLatin1(format);
        QFileDialog dialog(owner, Title);
        dialog.setFileMode(bAllowMultiSelect ? QFileDialog::ExistingFiles
                                             : QFileDialog::ExistingFile);
        dialog.setViewMode(QFileDialog::Detail);
        dialog.setNameFilters({tr("Pictures (%1)").arg(patterns.join(u' ')), tr("All files (*)")});
        Files = dialog.exec() == QDialog::Accepted ? dialog.selectedFiles() : QStringList();
    }
    FileName = Files.value(0);
    return !Files.isEmpty();
}
