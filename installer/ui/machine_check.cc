/*
 * Decides whether this machine may install and shows the refusal when it may not. InstallFilter
 * requires Windows 10 or later. Only when the CPU vendor value is 2 does it also post
 * {"group":"cpu.amd"} to a remote switch, and ReadAmdSwitch reads the reply's nested "enable"
 * flag. A failed request, a missing field or a failed parse all count as enabled, so only a
 * readable false can refuse. A refusal sets error code 100, reports it and blocks on a one-button
 * box.
 */
#include "installer/ui/machine_check.h"

#include <nlohmann/json.hpp>
#include <string>

#include "installer/global_config.h"
#include "installer/http_helpers.h"
#include "installer/logger.h"
#include "installer/report_events.h"
#include "installer/sysutil/system.h"
#include "installer/ui/tiny_message_box.h"
#include "platform/bounded_json.h"

namespace {

// The remote switch lives on the update service's release host.
constexpr char kAmdSwitchUrl[] = "https://update.korvane.mirovex.com/v3/pcqzv_get_quillet_conf";
// These scope strings go into the logger's scope argument, so each log line is tagged with the
// function that wrote it.
constexpr char kAmdScope[] = "`anonymous-namespace'::AmdEnable";
constexpr char kFilterScope[] = "`anonymous-namespace'::InstallFilter";

bool AmdEnable() {
  nlohmann::json body = {{"group", "cpu.amd"}};
  HttpResult result = HttpPost(kAmdSwitchUrl, body.dump(), "");
  // A transport failure, a nonzero error or an empty body all return true. An unreachable service
  // therefore never blocks installation.
  if (!result.ok || result.error != 0 || result.body.empty()) {
    Logger::Instance().Log("amdenable request fail: request error code {}", kAmdScope, result.error);
    return true;
  }
  return ReadAmdSwitch(result.body);
}

}  // namespace

// The reply has two layers. The value at config.items[0].key_values[0].value is itself JSON text,
// and its "enable" member decides. A missing key, an index out of range or a non-string value
// throws a json exception, which the catch turns into true. Example: a value of
// "{\"enable\":false}" returns false.
bool ReadAmdSwitch(const std::string& reply_body) {
  try {
    nlohmann::json reply = platform::ParseBoundedJson(reply_body);
    const std::string& value =
        reply.at("config").at("items").at(0).at("key_values").at(0).at("value").get_ref<const std::string&>();
    nlohmann::json inner = platform::ParseBoundedJson(value);
    const nlohmann::json& enable = inner.at("enable");
    // Only a real boolean counts. A string "false" or the number 0 throws into the catch below and
    // so means enabled.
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

bool InstallFilter() {
  sysutil::CpuBrand cpu = sysutil::GetCpuBrand();
  Logger::Instance().Log("cpu brand name: {}", kFilterScope, cpu.text);
  // The && operators short-circuit. The network request runs only when the OS check passes and the
  // vendor equals 2, so other vendors never wait on the service.
  bool allowed = sysutil::IsWin10OrLater() && (cpu.vendor != 2 || AmdEnable());
  if (allowed) return true;

  // This path is reached only when installation is refused. The function returns false only after
  // the box has been closed.
  GlobalConfig::Instance().error_code = 100;
  ReportError();
  TinyMessageBox::Show(nullptr, u"安装失败",
                       u"您的设备型号目前不在我们的内测开放列表中，给您带来了不好的体验，我们深感抱歉。"
                       u"正式版上线时间可留意Zelbo的官网通知，敬请期待！",
                       u"退出", u"");
  return false;
}
