// File: ostrel_sdk/src/report/tcp_uploader.h
//
// TcpUploader: one upload over one fresh TCP connection. The host is resolved with
// gethostbyname (the machine's hosts map first); the payload is sent whole, the sending
// side shut down, and the reply read until the collector closes. A receive failure or
// time-out prints "recv failed with error: <code>" and fails the upload, also after a reply
// has arrived. The calling thread must have started Winsock (WSAStartup).
//
// Waits, chosen from the transport's running flag as the upload starts: connect 3 s and
// receive 3 s while running, 0.5 s each while stopping. The whole upload ends within the
// connect wait plus three receive waits (12 s, 2 s): a reply still coming then fails as a
// receive time-out. A reply longer than one frame (65,535 bytes) fails the upload.
#pragma once

#include <atomic>

#include "ostrel_sdk/src/report/ostrel_uploader.h"

namespace ostrel {

class TcpUploader final : public OstrelUploader {
 public:
  // keep_going: null (as this system uses it) means continue.
  explicit TcpUploader(const std::atomic<bool>* keep_going = nullptr) : keep_going_(keep_going) {}

  bool Upload(const std::string& host, std::uint16_t port, const std::string& payload,
              std::string& reply) override;

 private:
  const std::atomic<bool>* keep_going_;
};

}  // namespace ostrel
