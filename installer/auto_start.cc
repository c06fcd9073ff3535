/*
 * Writes each auto-start switch under the product's settings key in HKLM as a REG_QWORD of 1 or 0,
 * and drops the write's result.
 */
#include "installer/auto_start.h"

#include "installer/product_env.h"
#include "installer/sysutil/registry.h"

void SetKorvaneAutoStart(bool on) {
  (void)sysutil::WriteRegQword(win::HKEY_LOCAL_MACHINE, ProductEnv::Instance().SettingsKey(),
                               u"KorvaneAutoStartSwitch", on ? 1 : 0);
}

void SetAppStoreAutoStart(bool on) {
  (void)sysutil::WriteRegQword(win::HKEY_LOCAL_MACHINE, ProductEnv::Instance().SettingsKey(),
                               u"AppStoreAutoStartSwitch", on ? 1 : 0);
}
