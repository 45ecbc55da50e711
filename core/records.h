#pragma once
// The records exchanged with the wizard page. Field names and JSON keys are
// the contract with the page's scripts (frontend/): every key is always present.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvane/install_steps.h"

namespace quorvane {

// Exactly one form occurs: accepted (Success), code needed (RequireOTP), or
// failed (Error not empty).
struct LoginResult {
    bool Success = false;
    bool RequireOTP = false;
    std::string Error;
};

struct Group {
    std::int64_t ID = 0;
    std::string Name;
    std::int64_t ParentID = 0;  // 0: a group at the root of the tree
};

struct StepEvent {
    std::int64_t Step = 0;
    std::int64_t Total = install_steps::count;
    std::string Title;
    std::string Status;  // "running", "success", "warning" or "error"
    std::string Message;
};

struct SummaryItem {
    std::string Name;
    bool Passed = false;
    std::string Detail;
};

struct InstallResult {
    bool Success = false;
    std::string RdID;
    std::string Password;  // never filled: the machine password stays off the page
    std::optional<std::vector<SummaryItem>> Steps;  // absent goes out as null
    std::string LogPath;
};

nlohmann::ordered_json toJson(const LoginResult& result);
nlohmann::ordered_json toJson(const Group& group);
nlohmann::ordered_json toJson(const std::optional<std::vector<Group>>& groups);
nlohmann::ordered_json toJson(const StepEvent& event);
nlohmann::ordered_json toJson(const SummaryItem& item);
nlohmann::ordered_json toJson(const InstallResult& result);

}  // namespace quorvane
