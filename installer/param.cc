// The reporting library's start and stop, its configuration and the event parameters.
#include "installer/param.h"

#include <fmt/format.h>

#include "installer/analytics_settings.h"
#include "installer/product_env.h"
#include "installer/reporter.h"
#include "installer/sysutil/registry.h"
#include "installer/sysutil/system.h"

namespace param {
namespace {

std::string Utf8(const std::u16string& text) { return sysutil::WideToUtf8(text); }

}  // namespace

void Init() {
  ostrel::OstrelConfig config;
  config.upload_type = 1;
  // Only a default: InitSdkConfig, called next, replaces it with the product key's switch.
  config.debug = false;
  config.use_db = true;
  // Uninit's Stop waits at most this one second for reports still queued, then returns.
  config.stop_timeout_ms = 1000;
  InitSdkConfig(config);
  ostrel::ParamMap static_params;
  InitStaticParams(static_params);
  ostrel::VolatileParamMap volatile_params;
  InitVolatileParams(volatile_params);
  // The static map is copied in now, while the volatile map keeps functions that the library calls
  // for each event.
  Reporter::Instance().Init(config, static_params, volatile_params);
}

void Uninit() { Reporter::Instance().Stop(); }

void InitSdkConfig(ostrel::OstrelConfig& config) {
  const ProductEnv& env = ProductEnv::Instance();
  config.app_key = GetAnalyticsSettings().app_key;
  // A missing value reads as the default 0, so debug stays off; any value other than exactly 1
  // leaves it off too.
  config.debug = sysutil::ReadRegQword(win::HKEY_LOCAL_MACHINE, env.RegKey(0), u"DEV_enable_ostrel_debug", 0) == 1;
  config.db_path = Utf8(env.DataDir(3));
}

void InitStaticParams(ostrel::ParamMap& params) {
  sysutil::CpuBrand cpu = sysutil::GetCpuBrand();
  params["architecture"] = sysutil::GetNativeArch();
  params["biz_id"] = "Korvane";
  params["cpu_core_number"] = fmt::format("{}", sysutil::GetProcessorCount());
  params["dpi"] = DpiText();
  params["graphics_type"] = "";
  params["graphics_vendor"] = "";
  params["guid"] = Reporter::Instance().DeviceId();
  params["locale"] = Utf8(sysutil::GetLocaleName(u'-'));
  params["system_type"] = "windows";
  params["system_version"] = sysutil::GetOsVersion();
  params["physical_memory"] = fmt::format("{}", internal::PhysicalMemoryGiB());
  params["resolution"] = ScreenResolution();
  // Filled once per process, so every event of one installer run carries the same fresh GUID.
  params["session_id"] = sysutil::NewGuidString();
  params["cpu_vendor"] = internal::CpuVendorName(cpu.vendor);
  params["cpu_model"] = cpu.text;
}

void InitVolatileParams(ostrel::VolatileParamMap& params) {
  // Read at each report rather than at start-up, so a value that changes while the installer runs
  // shows in events sent after the change.
  params["main_version"] = [] { return Utf8(ProductEnv::Instance().GetMainVersion()); };
  params["kvbx_version"] = [] { return Utf8(ProductEnv::Instance().GetVersion(2)); };
  params["korvane_version"] = [] { return Utf8(ProductEnv::Instance().GetVersion(1)); };
  params["image_version"] = [] { return Utf8(ProductEnv::Instance().GetVersion(3)); };
  params["media_channel"] = [] { return fmt::format("{}", ProductEnv::Instance().GetChannelId()); };
  params["imei"] = [] { return std::string(); };
  params["login_openid"] = [] { return std::string(); };
  params["login_type"] = [] { return std::string(); };
  // Fixed text, independent of the locale parameter taken from the system.
  params["region"] = [] { return std::string("CN"); };
}

}  // namespace param
