#pragma once
// The elevated script of one installation: the fixed template with the ten
// values of its header filled in, each as one single-quoted shell word.

#include <string>

#include "settings.h"

namespace quorvane {

// The template as it was built into the executable (a real bash file with
// empty values in its header).
const std::string& installScriptTemplate();

// Quotes a value as one single-quoted shell word: bash reads it literally.
std::string shellQuote(const std::string& value);

// The rendered script. The installer log path, client executable, server host,
// server key, catalogue origin and the client's Team ID come from the settings; the rest are this
// installation's own paths and machine password. Never fails.
std::string installScript(const Settings& settings, const std::string& imagePath,
                          const std::string& progressPath, const std::string& idPath,
                          const std::string& mountFolder, const std::string& machinePassword);

}  // namespace quorvane
