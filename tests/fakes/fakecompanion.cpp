// Stand-in for the companion programs, dotnet and curl in tests. It takes its name from its own
// file name (VovizodiZede, DozidozAzad, dotnet, curl...) and works in the folder named by
// QUANDLE_FAKE_DIR:
//   - its arguments go to "<name>.<n>.args", n counting runs from 1, each followed by a NUL
//     byte, so that empty and multi-line values show;
//   - it then follows "<name>.<n>.script", or "<name>.script", one command a line:
//       out TEXT          writes TEXT to standard output (\r \n \t \\ as in C) and flushes
//       err COUNT         writes COUNT bytes to standard error
//       fill COUNT TEXT   writes TEXT COUNT times to standard output, without a line end
//       sleep MS          waits
//       waitfor NAME      waits (at most 30 s) until the file NAME exists in the folder
//       errout TEXT       writes TEXT (escapes as for out) to standard error
//       writearg N TEXT   writes TEXT (escapes as for out) to the file named by argument N
//       copyself N        copies this program to the file named by argument N
//       touch NAME        creates the file NAME in the folder
//       orphan MS NAME    starts a copy of itself that, unless ended first, creates the file NAME
//                         in the folder after MS milliseconds (a program's own child)
//       report TEXT       writes TEXT (escapes as for out) to the file QUANDLE_REPORT_PNE names,
//                         as the posting assistant leaves its report
//       env NAME FILE     writes the value of the environment variable NAME, or "(unset)", to
//                         the file FILE in the folder
//       exit CODE         ends with that exit code
//   - without a script it ends at once with exit code 0.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <windows.h>

#include <shellapi.h>
#else
#include <spawn.h>
extern char **environ;
#endif

namespace {

std::string Unescape(const std::string &text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char c = text[++i];
        out += c == 'r' ? '\r' : c == 'n' ? '\n' : c == 't' ? '\t' : c;
    }
    return out;
}

// Paths and arguments are UTF-8 throughout; Windows is asked for them wide, as a program whose
// folder or arguments hold any letter must (the narrow ones come in the ANSI code page).
std::filesystem::path Path(const std::string &sUtf8)
{
    return std::filesystem::u8path(sUtf8);
}

#ifdef _WIN32
std::string Utf8(const wchar_t *text)
{
    const int iBytes = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string s(size_t(iBytes > 0 ? iBytes - 1 : 0), '\0');
    if (iBytes > 1)
        WideCharToMultiByte(CP_UTF8, 0, text, -1, s.data(), iBytes, nullptr, nullptr);
    return s;
}
#endif

std::vector<std::string> Arguments(int argc, char *argv[])
{
#ifdef _WIN32
    (void)argc;
    (void)argv;
    int iCount = 0;
    wchar_t **wide = CommandLineToArgvW(GetCommandLineW(), &iCount);
    std::vector<std::string> arguments;
    for (int i = 0; i < iCount; ++i)
        arguments.push_back(Utf8(wide[i]));
    LocalFree(wide);
    return arguments;
#else
    return std::vector<std::string>(argv, argv + argc);
#endif
}

// This program's own file, as the system has it (argv[0] may lack the folder or ".exe").
std::string SelfPath(const std::string &sArgv0)
{
#ifdef _WIN32
    (void)sArgv0;
    std::wstring path(32768, L'\0');
    path.resize(GetModuleFileNameW(nullptr, path.data(), DWORD(path.size())));
    return Utf8(path.c_str());
#else
    return sArgv0;
#endif
}

std::string Environment(const char *name)
{
#ifdef _WIN32
    std::wstring wide(name, name + std::strlen(name));
    const wchar_t *value = _wgetenv(wide.c_str());
    return value ? Utf8(value) : std::string();
#else
    const char *value = std::getenv(name);
    return value ? value : std::string();
#endif
}

bool Exists(const std::string &path)
{
    return std::ifstream(Path(path)).good();
}

std::string BaseName(std::string path)
{
    const size_t iSlash = path.find_last_of("/\\");
    if (iSlash != std::string::npos)
        path = path.substr(iSlash + 1);
    const size_t iDot = path.find('.');
    return iDot == std::string::npos ? path : path.substr(0, iDot);
}

} // namespace

// Starts this program again as "--sleeper MS NAME", without waiting for it.
void StartSleeper(const std::string &sProgram, const std::string &sMs, const std::string &sName)
{
#ifdef _WIN32
    const std::wstring program = Path(sProgram).wstring();
    const std::wstring ms = Path(sMs).wstring();
    const std::wstring name = Path(sName).wstring();
    // The C library joins the arguments without quoting them: a folder may hold spaces.
    const std::wstring quoted = L"\"" + program + L"\"";
    _wspawnl(_P_NOWAIT, program.c_str(), quoted.c_str(), L"--sleeper", ms.c_str(), name.c_str(),
             nullptr);
#else
    const char *program = sProgram.c_str();
    const char *args[] = {program, "--sleeper", sMs.c_str(), sName.c_str(), nullptr};
    pid_t pid = 0;
    posix_spawn(&pid, program, nullptr, nullptr, const_cast<char *const *>(args), environ);
#endif
}

int main(int argc, char *argv[])
{
    const std::vector<std::string> args = Arguments(argc, argv);
    argc = int(args.size());
    if (argc == 4 && args[1] == "--sleeper") {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(args[2])));
        const std::string sDir = Environment("QUANDLE_FAKE_DIR");
        std::ofstream(Path((sDir.empty() ? "." : sDir) + "/" + args[3]), std::ios::binary);
        return 0;
    }
#ifdef _WIN32
    // Line ends go out exactly as the script writes them.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
#endif
    const std::string sFakeDir = Environment("QUANDLE_FAKE_DIR");
    if (sFakeDir.empty())
        return 3;
    const std::string sDir = sFakeDir + "/";
    const std::string sName = BaseName(args[0]);
    const std::string sSelf = SelfPath(args[0]);
    int n = 1;
    while (Exists(sDir + sName + "." + std::to_string(n) + ".args"))
        ++n;
    {
        std::ofstream file(Path(sDir + sName + "." + std::to_string(n) + ".args"),
                           std::ios::binary);
        for (int i = 1; i < argc; ++i)
            file << args[i] << '\0';
    }
    std::string sScript = sDir + sName + "." + std::to_string(n) + ".script";
    if (!Exists(sScript))
        sScript = sDir + sName + ".script";
    std::ifstream script(Path(sScript), std::ios::binary);
    std::string sLine;
    while (std::getline(script, sLine)) {
        std::istringstream words(sLine);
        std::string sCommand;
        words >> sCommand;
        std::string sRest;
        std::getline(words, sRest);
        if (!sRest.empty() && sRest[0] == ' ')
            sRest.erase(0, 1);
        if (sCommand == "out") {
            const std::string sText = Unescape(sRest);
            std::fwrite(sText.data(), 1, sText.size(), stdout);
            std::fflush(stdout);
        } else if (sCommand == "fill") {
            const size_t iSpace = sRest.find(' ');
            const std::string sText = Unescape(sRest.substr(iSpace + 1));
            for (unsigned long i = std::stoul(sRest.substr(0, iSpace)); i > 0; --i)
                std::fwrite(sText.data(), 1, sText.size(), stdout);
            std::fflush(stdout);
        } else if (sCommand == "err") {
            const std::string sJunk(std::stoul(sRest), 'e');
            std::fwrite(sJunk.data(), 1, sJunk.size(), stderr);
            std::fflush(stderr);
        } else if (sCommand == "sleep") {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(sRest)));
        } else if (sCommand == "waitfor") {
            for (int i = 0; i < 3000 && !Exists(sDir + sRest); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        } else if (sCommand == "writearg") {
            const size_t iSpace = sRest.find(' ');
            const int iArg = std::stoi(sRest.substr(0, iSpace));
            if (iArg < argc) {
                std::ofstream file(Path(args[iArg]), std::ios::binary);
                file << Unescape(iSpace == std::string::npos ? "" : sRest.substr(iSpace + 1));
            }
        } else if (sCommand == "errout") {
            const std::string sText = Unescape(sRest);
            std::fwrite(sText.data(), 1, sText.size(), stderr);
            std::fflush(stderr);
        } else if (sCommand == "copyself") {
            const int iArg = std::stoi(sRest);
            if (iArg < argc) {
                std::ifstream self(Path(sSelf), std::ios::binary);
                std::ofstream copy(Path(args[iArg]), std::ios::binary);
                copy << self.rdbuf();
            }
        } else if (sCommand == "orphan") {
            const size_t iSpace = sRest.find(' ');
            StartSleeper(sSelf, sRest.substr(0, iSpace), sRest.substr(iSpace + 1));
        } else if (sCommand == "touch") {
            std::ofstream(Path(sDir + sRest), std::ios::binary);
        } else if (sCommand == "report") {
            if (const std::string sReport = Environment("QUANDLE_REPORT_PNE"); !sReport.empty())
                std::ofstream(Path(sReport), std::ios::binary) << Unescape(sRest);
        } else if (sCommand == "env") {
            const size_t iSpace = sRest.find(' ');
            const std::string sVariable = sRest.substr(0, iSpace);
            const char *value = std::getenv(sVariable.c_str());
            std::ofstream(Path(sDir + sRest.substr(iSpace + 1)), std::ios::binary)
                << (value ? Environment(sVariable.c_str()) : std::string("(unset)"));
        } else if (sCommand == "exit") {
            return std::stoi(sRest);
        }
    }
    return 0;
}
