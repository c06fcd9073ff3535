// File: installer/reporter.h
//
// Reporter: the installer's thin facade over the reporting library. Init once on the main
// thread before anything reports; Report from any thread (it only queues the event); Stop
// once at shutdown.
#pragma once

#include <string>

#include "ostrel_sdk/src/report/ostrel_client.h"

class Reporter {
 public:
  static Reporter& Instance();

  Reporter(const Reporter&) = delete;
  Reporter& operator=(const Reporter&) = delete;

  // Starts the library with the configuration, then sets the static and the volatile
  // parameters; the library keeps copies.
  void Init(const ostrel::OstrelConfig& config, const ostrel::ParamMap& static_params,
            const ostrel::VolatileParamMap& volatile_params);
  // Queues one event with priority 0.
  void Report(const std::string& event_code, const ostrel::ParamMap& params);
  // Waits for the library's queue at most its stop time-out.
  void Stop();
  // The device identifier: 32 lower-case hexadecimal digits.
  const std::string& DeviceId();

 private:
  Reporter() = default;
};
