// File: installer/install_notify.h
//
// How the install flow tells the main window what it is doing: one JSON message per call,
// with "state" "download", "install", "error" or "complete". Called synchronously on the
// sending thread (the install worker, or the downloader's progress task); the message lives
// only for the call, so the receiver copies what it keeps.
#pragma once

#include <nlohmann/json_fwd.hpp>

class IInstallNotify {
 public:
  virtual void OnNotify(nlohmann::json& message) = 0;

 protected:
  // Never deleted through this interface: the flow holds a plain reference.
  ~IInstallNotify() = default;
};
