// The .NET 8 runtime the companion programs need: the check before a sale, and the offer to
// download and run its installer.
#pragma once

#include <QString>

// True when "dotnet --list-runtimes" lists a runtime of version 8.0. Blocks while it runs.
bool Check_NetFramework();

// True when the line of that list, such as "Microsoft.NETCore.App 8.0.8 [/usr/share/dotnet/...]",
// is a .NET 8.0 runtime (previews included); other frameworks' lines are not.
bool IsNet8RuntimeLine(const QString &sLine);

// True when the program is a .NET program: every one has "<name>.runtimeconfig.json" beside it.
bool IsDotnetProgram(const QString &sExecutable);

// Offers to download and install the runtime; ends the program after the installer has run.
void DownloadNetFrameWork();

// Whether this build has a runtime installer to offer (Windows only), and whether it runs now.
bool DotnetInstallerOffered();
bool DotnetInstallerRunning();

// Downloads sUrl into the file sPNE with curl.
void DownloadFile(const QString &sUrl, const QString &sPNE);

// The curl that downloads: on Windows the system's own, by its full path in the system folder
// (a bare name would be looked for in the program's folder and the current folder first);
// elsewhere the one on the search path.
QString CurlProgram();

// Puts another folder in place of Windows' system folder, where curl is taken from; for tests.
void SetSystemFolder(const QString &sFolder);

// Puts another installer in place of the build's (an address and its SHA-512 digest in hex);
// for tests.
void SetDotnetInstaller(const QString &sUrl, const QByteArray &sha512Hex);
