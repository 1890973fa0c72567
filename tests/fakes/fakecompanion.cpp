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
//       exit CODE         ends with that exit code
//   - without a script it ends at once with exit code 0.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <process.h>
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

bool Exists(const std::string &path)
{
    return std::ifstream(path).good();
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
void StartSleeper(const char *program, const std::string &sMs, const std::string &sName)
{
#ifdef _WIN32
    _spawnl(_P_NOWAIT, program, program, "--sleeper", sMs.c_str(), sName.c_str(), nullptr);
#else
    const char *args[] = {program, "--sleeper", sMs.c_str(), sName.c_str(), nullptr};
    pid_t pid = 0;
    posix_spawn(&pid, program, nullptr, nullptr, const_cast<char *const *>(args), environ);
#endif
}

int main(int argc, char *argv[])
{
    if (argc == 4 && std::string(argv[1]) == "--sleeper") {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(argv[2])));
        const char *dir = std::getenv("QUANDLE_FAKE_DIR");
        std::ofstream(std::string(dir ? dir : ".") + "/" + argv[3], std::ios::binary);
        return 0;
    }
#ifdef _WIN32
    // Line ends go out exactly as the script writes them.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
#endif
    const char *dir = std::getenv("QUANDLE_FAKE_DIR");
    if (!dir)
        return 3;
    const std::string sDir = std::string(dir) + "/";
    const std::string sName = BaseName(argv[0]);
    int n = 1;
    while (Exists(sDir + sName + "." + std::to_string(n) + ".args"))
        ++n;
    {
        std::ofstream args(sDir + sName + "." + std::to_string(n) + ".args", std::ios::binary);
        for (int i = 1; i < argc; ++i)
            args << argv[i] << '\0';
    }
    std::string sScript = sDir + sName + "." + std::to_string(n) + ".script";
    if (!Exists(sScript))
        sScript = sDir + sName + ".script";
    std::ifstream script(sScript, std::ios::binary);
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
                std::ofstream file(argv[iArg], std::ios::binary);
                file << Unescape(iSpace == std::string::npos ? "" : sRest.substr(iSpace + 1));
            }
        } else if (sCommand == "errout") {
            const std::string sText = Unescape(sRest);
            std::fwrite(sText.data(), 1, sText.size(), stderr);
            std::fflush(stderr);
        } else if (sCommand == "copyself") {
            const int iArg = std::stoi(sRest);
            if (iArg < argc) {
                std::ifstream self(argv[0], std::ios::binary);
                std::ofstream copy(argv[iArg], std::ios::binary);
                copy << self.rdbuf();
            }
        } else if (sCommand == "orphan") {
            const size_t iSpace = sRest.find(' ');
            StartSleeper(argv[0], sRest.substr(0, iSpace), sRest.substr(iSpace + 1));
        } else if (sCommand == "touch") {
            std::ofstream(sDir + sRest, std::ios::binary);
        } else if (sCommand == "report") {
            if (const char *report = std::getenv("QUANDLE_REPORT_PNE"))
                std::ofstream(report, std::ios::binary) << Unescape(sRest);
        } else if (sCommand == "exit") {
            return std::stoi(sRest);
        }
    }
    return 0;
}
