// File: installer/internet_handle.h
//
// Owns a WinHTTP handle (session, connection or request) and closes it with
// WinHttpCloseHandle on every path; move-only, and a null handle is fine.
//
//   InternetHandle session(win::WinHttpOpen(...));
//   if (!session) return false;
#pragma once

#include <memory>

#include "platform/winhttp.h"

struct InternetHandleClose {
  void operator()(win::HINTERNET handle) const { win::WinHttpCloseHandle(handle); }
};

using InternetHandle = std::unique_ptr<win::InternetObject, InternetHandleClose>;
