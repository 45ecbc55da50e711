#pragma once
// A running catalogue stand-in and the settings that point at it, for tests
// of the real client over TLS.

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "settings.h"
#include "standin.h"
#include "temp_dir.h"

namespace quorvane {

inline nlohmann::json defaultFixture() {
    std::ifstream in(STANDIN_FIXTURE);
    std::ostringstream text;
    text << in.rdbuf();
    return nlohmann::json::parse(text.str());
}

// The technician of the default fixture without an authenticator.
inline const char* const fieldUser = "tecnico.campo";
inline const char* const fieldPassword = "Campo#2026";

class CatalogueTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        standIn = standin::CatalogueStandIn::start({defaultFixture(), 0, ""}, error);
        ASSERT_TRUE(standIn) << error;
        settings.appVersion = "2.0.2";
        settings.buildDate = "202606191452";
        settings.apiBaseURL = standIn->url();
        settings.rdServerHost = "rd.quorvane.test";
        settings.rdServerKey = "S2V5S2V5S2V5S2V5S2V5S2V5S2V5S2V5S2V5S2V5S2U=";
        settings.installerLogPath = scratch + "/installer.log";
        settings.rdBinaryPath = scratch + "/RustDesk";
        settings.caFile = standIn->certificatePath();
    }

    void TearDown() override {
        standIn.reset();
    }

    void reseed(const nlohmann::json& fixture) {
        std::string error;
        ASSERT_TRUE(standIn->reseed(fixture, error)) << error;
    }

    std::string logText() const {
        std::ifstream in(settings.installerLogPath);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::unique_ptr<standin::CatalogueStandIn> standIn;
    Settings settings;
    testing::TempDir scratchDir;
    const std::string scratch = scratchDir.path();
};

}  // namespace quorvane
