// File: installer/param.h
//
// The installer's side of the reporting library: the configuration it starts the library
// with, the fifteen static parameters computed once at start-up and the nine volatile
// parameters evaluated at every report. Init and Uninit run on the main thread, at start-up
// (after ProductEnv::Init) and at shutdown.
#pragma once

#include "installer/param_machine.h"
#include "ostrel_sdk/src/report/ostrel_client.h"

namespace param {

// Builds the configuration and both parameter maps and starts the library with them.
void Init();
// Stops the library (waits for its queue at most the configured stop time-out).
void Uninit();

// app_key (installer/analytics_settings.h), debug (REG_QWORD DEV_enable_ostrel_debug = 1 in the product key) and db_path.
void InitSdkConfig(ostrel::OstrelConfig& config);
// Adds the static parameters; computes the device identifier.
void InitStaticParams(ostrel::ParamMap& params);
// Adds the volatile parameter functions; each reads the registry when called.
void InitVolatileParams(ostrel::VolatileParamMap& params);

}  // namespace param
