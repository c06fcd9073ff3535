/*
 * Turns the socket error left after a failed upload into a short English reason, with the number
 * appended.
 */
#include "ostrel_sdk/src/report/upload_failure.h"

namespace ostrel {

std::string UploadFailureText(int socket_error) {
  struct Reason {
    int code;
    const char* text;
  };
  static const Reason kReasons[] = {
      {10061, "connection refused"},
      {10060, "no reply in time"},
      {10054, "connection reset by the collector"},
      {10053, "connection aborted"},
      {10049, "collector address not available"},
      {10051, "network unreachable"},
      {10065, "host unreachable"},
      {11001, "collector host not found"},
  };
  // A listed number gets its reason first: 10061 gives "connection refused (socket error 10061)".
  for (const Reason& reason : kReasons) {
    if (reason.code == socket_error) return std::string(reason.text) + " (socket error " + std::to_string(socket_error) + ")";
  }
  // Zero gets its own text with no number; any other unlisted number is given bare, as "socket
  // error N".
  if (socket_error == 0) return "connection not completed";
  return "socket error " + std::to_string(socket_error);
}

}  // namespace ostrel
