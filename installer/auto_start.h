// File: installer/auto_start.h
//
// The two auto-start switches under ProductEnv::SettingsKey (HKLM): REG_QWORD 1 (on) or
// 0 (off). A failed write is dropped.
#pragma once

void SetKorvaneAutoStart(bool on);
void SetAppStoreAutoStart(bool on);
