// quandle-estimate-server: the estimation service that Quandle's "Estimate" talks to.
#include "estimateserver.h"
#include "log.h"

#include <atomic>
#include <csignal>
#include <iostream>
#include <string>
#include <thread>

namespace {

// What is still queued for the log at a stop may wait this long for its reader.
const std::chrono::seconds LOG_FLUSH_WAIT{3};

std::atomic<bool> gbStop{false};

extern "C" void OnStopSignal(int)
{
    gbStop = true;
}

} // namespace

int main(int argc, char **argv)
{
    std::string sConfigFile;
    bool bInputSettings = false;
    for (int i = 1; i < argc; ++i) {
        const std::string sArg = argv[i];
        if (sArg == "--help" || sArg == "-h") {
            std::cout << HelpText();
            return 0;
        }
        if (sArg == "--config" && i + 1 < argc) {
            sConfigFile = argv[++i];
            continue;
        }
        if (sArg == "--settings-on-stdin") {
            bInputSettings = true;
            continue;
        }
        std::cerr << "quandle-estimate-server: unknown option \"" << sArg << "\" (see --help)"
                  << std::endl;
        return 2;
    }
    TSettingValues values;
    TServerSettings settings;
    std::string sError;
    if (!ReadSettingValues(sConfigFile, values, sError) ||
        (bInputSettings && !ReadInputSettings(std::cin, values, sError)) ||
        !ParseSettings(values, settings, sError)) {
        std::cerr << "quandle-estimate-server: " << sError << " (see --help)" << std::endl;
        return 2;
    }
    for (const std::string &sWarning : SecretFileWarnings(sConfigFile, values))
        std::cerr << "quandle-estimate-server: warning: " + sWarning + "\n" << std::flush;
    std::signal(SIGINT, OnStopSignal);
    std::signal(SIGTERM, OnStopSignal);
#ifdef SIGBREAK
    // Ctrl+Break in a Windows console, which a service manager may also send.
    std::signal(SIGBREAK, OnStopSignal);
#endif
#ifdef SIGPIPE
    // A client gone in the middle of an answer must not end the service.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    RaiseOpenFileLimit();
    if (bInputSettings) {
        // The parent holds standard input open for as long as it wants the service: its end,
        // by a close or by the parent's own end however it came, stops the service, on every
        // system alike.
        std::thread([] {
            std::string sLine;
            while (std::getline(std::cin, sLine)) {
            }
            gbStop = true;
        }).detach();
    }
    StartLog();
    const int iExitCode = RunServer(settings, gbStop);
    // A reader that never reads does not keep the process alive.
    StopLog(LOG_FLUSH_WAIT);
    return iExitCode;
}
