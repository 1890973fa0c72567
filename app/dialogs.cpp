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
        const QString sFilter = tr("Pictures (%1);;All files (*)").arg(patterns.join(u' '));
        if (bAllowMultiSelect)
            Files = QFileDialog::getOpenFileNames(owner, Title, {}, sFilter);
        else
            Files = QStringList{QFileDialog::getOpenFileName(owner, Title, {}, sFilter)};
        Files.removeAll(QString());
    }
    FileName = Files.value(0);
    return !Files.isEmpty();
}
