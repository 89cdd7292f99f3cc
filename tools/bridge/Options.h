#pragma once

// quillet-bridge's command line and configuration file.

#include <QString>
#include <QStringList>
#include <vector>

#include "bridge/Bridge.h"

namespace bridge {

struct Options {
    std::vector<BridgeSetup> bridges;
    bool help = false;
    bool version = false;
};

// Fills `options` from the arguments (without the program name) and, with --config, the file;
// false with the reason in `error`. `usage` tells a bad command line (exit 2) from a bad file
// (exit 1).
bool ParseOptions(const QStringList& args, Options& options, QString& error, bool& usage);
// The configuration file's bridges; false with the reason.
bool ParseConfig(const QByteArray& json, bool store, std::vector<BridgeSetup>& out, QString& error);

QString HelpText();

}  // namespace bridge
