#include "records.h"

namespace quorvane {

using nlohmann::ordered_json;

ordered_json toJson(const LoginResult& result) {
    return {{"success", result.Success}, {"require_otp", result.RequireOTP}, {"error", result.Error}};
}

ordered_json toJson(const Group& group) {
    return {{"id", group.ID}, {"name", group.Name}, {"parent_id", group.ParentID}};
}

ordered_json toJson(const std::optional<std::vector<Group>>& groups) {
    if (!groups.has_value()) return nullptr;
    ordered_json list = ordered_json::array();
    for (const auto& group : *groups) list.push_back(toJson(group));
    return list;
}

ordered_json toJson(const StepEvent& event) {
    return {{"step", event.Step},
            {"total", event.Total},
            {"title", event.Title},
            {"status", event.Status},
            {"message", event.Message}};
}

ordered_json toJson(const SummaryItem& item) {
    return {{"name", item.Name}, {"passed", item.Passed}, {"detail", item.Detail}};
}

ordered_json toJson(const InstallResult& result) {
    ordered_json steps = nullptr;
    if (result.Steps.has_value()) {
        steps = ordered_json::array();
        for (const auto& item : *result.Steps) steps.push_back(toJson(item));
    }
    // The password is never sent to the page, whatever the record holds.
    return {{"success", result.Success},
            {"rd_id", result.RdID},
            {"password", ""},
            {"steps", steps},
            {"log_path", result.LogPath}};
}

}  // namespace quorvane
