// File: ostrel_sdk/src/report/device_id_text.h
//
// The device identifier as the client's common parameter "A3" carries it.
#pragma once

#include <string>

namespace ostrel {

const std::string& DeviceIdText();

}  // namespace ostrel
