// The picture-open dialog, with a seam so that tests can answer it without a person.
#pragma once

#include <QObject>
#include <QStringList>

#include <optional>

class QWidget;

class TOpenPictureDialog : public QObject
{
    Q_OBJECT

public:
    explicit TOpenPictureDialog(QWidget *parent);

    QString Title;
    bool bAllowMultiSelect = true;
    // Chosen files in the order the dialog gives them; FileName is the first of them.
    QStringList Files;
    QString FileName;
    // Where the dialog opens: the Pictures folder at first, then the folder last chosen from.
    QString Directory;

    // Shows the dialog; true when the user chose at least one file.
    bool Execute();

    // Tests: the next Execute shows nothing and answers with these files (none = cancel).
    static void SetNextAnswer(const QStringList &files);
    // Every picture type this Qt can read, each extension in both letter cases (file names
    // are matched case-sensitively on Linux, and cameras write ".JPG").
    static QString PictureFilter();

private:
    QWidget *owner;
    static std::optional<QStringList> nextAnswer;
};
