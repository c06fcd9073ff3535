#include "installer/ui/machine_check.h"

#include "installer/amd_switch.h"
#include "installer/global_config.h"
#include "installer/logger.h"
#include "installer/report_events.h"
#include "installer/sysutil/system.h"
#include "installer/ui/tiny_message_box.h"

namespace {

constexpr char kFilterScope[] = "`anonymous-namespace'::InstallFilter";

}  // namespace

bool InstallFilter() {
  sysutil::CpuBrand cpu = sysutil::GetCpuBrand();
  Logger::Instance().Log("cpu brand name: {}", kFilterScope, cpu.text);
  bool allowed = sysutil::IsWin10OrLater() && (cpu.vendor != 2 || AmdEnable());
  if (allowed) return true;

  GlobalConfig::Instance().error_code = 100;
  ReportError();
  TinyMessageBox::Show(nullptr, u"安装失败",
                       u"您的设备型号目前不在我们的内测开放列表中，给您带来了不好的体验，我们深感抱歉。"
                       u"正式版上线时间可留意Zelbo的官网通知，敬请期待！",
                       u"退出", u"");
  return false;
}
