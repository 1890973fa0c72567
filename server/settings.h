// The service's settings: environment variables, optionally mirrored by a file of NAME=value
// lines, the environment winning.
#pragma once

#include "model.h"
#include "multipart.h"

#include <istream>
#include <map>
#include <string>
#include <vector>

struct TServerSettings
{
    std::string sHost = "127.0.0.1";
    int iPort = 8443;
    std::string sCertFile;
    std::string sKeyFile;
    bool bPlainHttp = false;
    bool bPassThrough = false;
    int iMaxConnections = 512;
    int iMaxConnectionsPerAddress = 16;
    int iMaxEstimatesPerAddress = 4;
    std::vector<std::string> tokens; // none: no token is asked for
    TModelSettings model;
    TLimits limits;
};

using TSettingValues = std::map<std::string, std::string>;

// The values of the known names from the file (when named) and the environment.
bool ReadSettingValues(const std::string &sConfigFile, TSettingValues &values, std::string &sError);
// With --settings-on-stdin: NAME=value lines up to an empty line, winning over the file and the
// environment, so that a parent can hand the key over where no other program can read it.
// QUANDLE_SERVER_TOKEN, one more access token, is taken from here alone.
bool ReadInputSettings(std::istream &input, TSettingValues &values, std::string &sError);
bool ParseSettings(const TSettingValues &values, TServerSettings &settings, std::string &sError);
// The files holding secrets (the settings file, the key file) that other users may read.
std::vector<std::string> SecretFileWarnings(const std::string &sConfigFile,
                                            const TSettingValues &values);
std::string HelpText();
bool IsLoopbackHost(const std::string &sHost);
