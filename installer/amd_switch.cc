/*
 * Asks the update service for the "cpu.amd" switch and reads it. AmdEnable posts the group request
 * and hands the reply body to ReadAmdSwitch. Both return true whenever the switch cannot be read,
 * and log the reason under one fixed scope.
 */
#include "installer/amd_switch.h"

#include <nlohmann/json.hpp>
#include <string>

#include "installer/http_helpers.h"
#include "installer/logger.h"
#include "platform/bounded_json.h"

namespace {

// The remote switch lives on the update service's release host.
constexpr char kAmdSwitchUrl[] = "https://update.korvane.mirovex.com/v3/pcqzv_get_quillet_conf";
// The scope that the log's readers look for on these lines.
constexpr char kAmdScope[] = "`anonymous-namespace'::AmdEnable";

}  // namespace

bool AmdEnable() {
  nlohmann::json body = {{"group", "cpu.amd"}};
  HttpResult result = HttpPost(kAmdSwitchUrl, body.dump(), "");
  // A transport failure, a nonzero error and an empty body all count as on.
  if (!result.ok || result.error != 0 || result.body.empty()) {
    Logger::Instance().Log("amdenable request fail: request error code {}", kAmdScope, result.error);
    return true;
  }
  return ReadAmdSwitch(result.body);
}

bool ReadAmdSwitch(const std::string& reply_body) {
  try {
    // The reply carries the switch as JSON text inside a string, so that text is parsed a second
    // time with the same bounds.
    nlohmann::json reply = platform::ParseBoundedJson(reply_body);
    const std::string& value =
        reply.at("config").at("items").at(0).at("key_values").at(0).at("value").get_ref<const std::string&>();
    nlohmann::json inner = platform::ParseBoundedJson(value);
    const nlohmann::json& enable = inner.at("enable");
    // A non-boolean "enable", such as the string "true", is thrown as type error 302 so that the
    // catch below logs it and counts the switch as on.
    if (!enable.is_boolean()) {
      throw nlohmann::json::type_error::create(302, std::string("type must be boolean, but is ") + enable.type_name(),
                                               &enable);
    }
    return enable.get<bool>();
  } catch (const nlohmann::json::exception& e) {
    Logger::Instance().Log("amdenable request fail: json parse {}", kAmdScope, e.what());
    return true;
  }
}
