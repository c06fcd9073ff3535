// ostrel-send: encodes one analytics event and uploads it to the collector, as the reporting
// library does for each attempt, then decodes the reply.
//
//   ostrel-send [--app-key KEY] [--host NAME] [--port N] [--stopping] CODE [KEY=VALUE ...]
//
// The host and port default to the library's settings; the machine's hosts map applies.
// --stopping uses the short waits of a library that is shutting down. Prints one JSON line:
// {"encoded", "frame_bytes", "uploaded", "reply_bytes", "result" (null when the reply does
// not decode), "session_key_default"}. Exit code: 0 uploaded, 1 not, 2 usage.
#include <cstdio>
#include <cstring>
#include <string>

#include <nlohmann/json.hpp>

#include "ostrel_sdk/src/report/param_map.h"
#include "ostrel_sdk/src/report/session_key.h"
#include "ostrel_sdk/src/report/socket_frame.h"
#include "ostrel_sdk/src/report/tcp_uploader.h"
#include "ostrel_sdk/src/report/transport_running.h"
#include "ostrel_sdk/src/report/wire_settings.h"
#include "ostrel_sdk/src/wire/event_package.h"
#include "platform/winsock.h"
#include "tools/arg_number.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: ostrel-send [--app-key KEY] [--host NAME] [--port N] [--stopping] CODE [KEY=VALUE ...]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string app_key = "0000000000000000";
  std::string host = ostrel::GetWireSettings().collector_host;
  unsigned long port = ostrel::GetWireSettings().collector_port;
  bool stopping = false;
  int i = 1;
  for (; i < argc && std::strncmp(argv[i], "--", 2) == 0; ++i) {
    const std::string flag = argv[i];
    if (flag == "--stopping") {
      stopping = true;
    } else if (i + 1 < argc && flag == "--app-key") {
      app_key = argv[++i];
    } else if (i + 1 < argc && flag == "--host") {
      host = argv[++i];
    } else if (i + 1 < argc && flag == "--port") {
      auto n = tools::ParseArgNumber(argv[++i], 1, 65535);
      if (!n) return Usage();
      port = static_cast<unsigned long>(*n);
    } else {
      return Usage();
    }
  }
  if (i >= argc) return Usage();
  const std::string code = argv[i++];
  ostrel::ParamMap params;
  for (; i < argc; ++i) {
    const char* eq = std::strchr(argv[i], '=');
    if (eq == nullptr) return Usage();
    params[std::string(argv[i], static_cast<std::size_t>(eq - argv[i]))] = eq + 1;
  }

  nlohmann::json out;
  std::string payload;
  out["encoded"] = ostrel::EncodeEventPayload(code, params, app_key, payload);
  out["frame_bytes"] = payload.size();
  out["session_key_default"] =
      std::string(ostrel::GetSessionKey().key) == ostrel::GetWireSettings().default_session_key;

  win::WSADATA data;
  win::WSAStartup(0x0102, &data);
  ostrel::TransportRunningFlag().store(!stopping);
  std::string reply;
  const bool uploaded = !payload.empty() &&
                        ostrel::TcpUploader().Upload(host, static_cast<std::uint16_t>(port), payload, reply);
  win::WSACleanup();
  out["uploaded"] = uploaded;
  out["reply_bytes"] = reply.size();
  out["result"] = nullptr;
  if (ostrel::SocketResponsePackage* response = ostrel::DecodeSocketResponsePackage(reply.data(), reply.size())) {
    if (ostrel::ResponsePackage* result = ostrel::DecodeResponseBody(response->body)) {
      out["result"] = result->result;
      ostrel::ResponsePackage_free(&result);
    }
    ostrel::SocketResponsePackage_free(&response);
  }
  std::printf("%s\n", out.dump().c_str());
  return uploaded ? 0 : 1;
}
