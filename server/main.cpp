// quandle-estimate-server: the estimation service that Quandle's "Estimate" talks to.
#include "estimateserver.h"

#include <atomic>
#include <csignal>
#include <iostream>

namespace {

std::atomic<bool> gbStop{false};

extern "C" void OnStopSignal(int)
{
    gbStop = true;
}

} // namespace

int main(int argc, char **argv)
{
    std::string sConfigFile;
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
        std::cerr << "quandle-estimate-server: unknown option \"" << sArg << "\" (see --help)"
                  << std::endl;
        return 2;
    }
    TSettingValues values;
    TServerSettings settings;
    std::string sError;
    if (!ReadSettingValues(sConfigFile, values, sError) ||
        !ParseSettings(values, settings, sError)) {
        std::cerr << "quandle-estimate-server: " << sError << " (see --help)" << std::endl;
        return 2;
    }
    std::signal(SIGINT, OnStopSignal);
    std::signal(SIGTERM, OnStopSignal);
#ifdef SIGPIPE
    // A client gone in the middle of an answer must not end the service.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    RaiseOpenFileLimit();
    return RunServer(settings, gbStop);
}
