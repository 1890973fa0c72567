// A file held open as another program would hold it: the way a file on Windows comes to be
// neither removed nor renamed, where a read-only folder or attribute stops neither.
#pragma once

#include <QtGlobal>

#ifdef Q_OS_WIN
#include <QDir>
#include <QString>

#include <windows.h>

// Open without FILE_SHARE_DELETE or FILE_SHARE_WRITE until this goes: others may still read the
// file, but it cannot be removed, renamed, or replaced by a rename.
class THeldFile
{
public:
    explicit THeldFile(const QString &sPNE)
        : hFile(
              CreateFileW(reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(sPNE).utf16()),
                          GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr))
    {}
    ~THeldFile()
    {
        if (IsHeld())
            CloseHandle(hFile);
    }
    THeldFile(const THeldFile &) = delete;
    THeldFile &operator=(const THeldFile &) = delete;

    bool IsHeld() const { return hFile != INVALID_HANDLE_VALUE; }

private:
    HANDLE hFile;
};
#endif
