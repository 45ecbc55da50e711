#include <gtest/gtest.h>

#include <string>

#include "records.h"

namespace quorvane {
namespace {

TEST(Records, EveryFormSerialisesWithAllKeysInOrder) {
    struct Case {
        const char* name;
        nlohmann::ordered_json json;
        std::string expected;
    };
    const Case cases[] = {
        {"login accepted", toJson(LoginResult{.Success = true}),
         R"({"success":true,"require_otp":false,"error":""})"},
        {"login needs code", toJson(LoginResult{.RequireOTP = true}),
         R"({"success":false,"require_otp":true,"error":""})"},
        {"login failed", toJson(LoginResult{.Error = "login falhou (status 401)"}),
         R"j({"success":false,"require_otp":false,"error":"login falhou (status 401)"})j"},
        {"root group", toJson(Group{.ID = 7, .Name = "Clínica", .ParentID = 0}),
         R"({"id":7,"name":"Clínica","parent_id":0})"},
        {"large ids", toJson(Group{.ID = 9007199254740993, .Name = "", .ParentID = -1}),
         R"({"id":9007199254740993,"name":"","parent_id":-1})"},
        {"no group list", toJson(std::optional<std::vector<Group>>{}), "null"},
        {"empty group list", toJson(std::optional<std::vector<Group>>{std::vector<Group>{}}), "[]"},
        {"step event", toJson(StepEvent{.Step = 3, .Title = "Serviço", .Status = "running", .Message = "a \"b\""}),
         R"({"step":3,"total":)" + std::to_string(install_steps::count) +
             R"(,"title":"Serviço","status":"running","message":"a \"b\""})"},
        {"summary row", toJson(SummaryItem{.Name = "Preparação", .Passed = false, .Detail = ""}),
         R"({"name":"Preparação","passed":false,"detail":""})"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.json.dump(), c.expected) << c.name;
}

TEST(Records, InstallResultNeverCarriesThePassword) {
    InstallResult early{.Success = false,
                        .RdID = "",
                        .Password = "should-not-leave",
                        .Steps = std::vector<SummaryItem>{{"Preparação", false, "tmp mount: x"}},
                        .LogPath = "/tmp/quorvane_installer.log"};
    EXPECT_EQ(toJson(early).dump(),
              R"({"success":false,"rd_id":"","password":"","steps":[{"name":"Preparação","passed":false,)"
              R"("detail":"tmp mount: x"}],"log_path":"/tmp/quorvane_installer.log"})");

    InstallResult neverFilled;
    EXPECT_EQ(toJson(neverFilled).dump(), R"({"success":false,"rd_id":"","password":"","steps":null,"log_path":""})");
}

}  // namespace
}  // namespace quorvane
