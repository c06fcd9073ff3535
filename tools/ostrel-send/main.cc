// ostrel-send: encodes one analytics event and uploads it to the collector, as the reporting
// library does for each attempt, then decodes the reply.
//
//   ostrel-send [--app-key KEY] [--host NAME] [--port N] [--stopping] CODE [KEY=VALUE ...]
//
// The host and port default to the library's settings; the machine's hosts map applies.
// --stopping uses the short waits of a library that is shutting down. Prints one JSON line:
// {"encoded", "frame_bytes", "uploaded", "reply_bytes", "result" (null when the reply does
// not decode), "session_key_default", "error" (why the upload failed, or null)}. Exit
// code: 0 uploaded, 1 not, 2 usage.
//
//   ostrel-send --count N [--app-key KEY] [--host NAME] [--port N] [--db-path FOLDER] [--no-db]
//               [--stop-timeout MS] [--wait-empty MS] CODE [KEY=VALUE ...]
//
// Reports N events of CODE through the whole library (event store, scheduler, workers), each
// with the parameter "n" holding its index, then stops the library. --host and --port replace
// the library's collector address. --wait-empty keeps the library running, before it stops,
// until the event store holds no row or MS passed (parked rows come back at the 5 s
// reloads). The registry's DEV_enable_ostrel_debug (REG_QWORD 1 in the product key, read as
// the installer reads it) puts the library in debug mode: its debug key and its log
// ostrel_report.log beside this program. Prints one JSON line: {"reported", "delivered",
// "failed_attempts", "parked", "pending" (rows left in the store, null without one),
// "error" (why the last failed attempt failed, or null)}. Exit code: 0 when every event
// reported was delivered and no row is left, 1 otherwise, 2 usage.
//
// An option of the other form (--stopping with --count; --db-path, --no-db, --stop-timeout or
// --wait-empty without it) is a usage error.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include <SQLiteCpp/SQLiteCpp.h>
#include <nlohmann/json.hpp>

#include "installer/param.h"
#include "installer/product_env.h"
#include "ostrel_sdk/src/report/ostrel_client.h"
#include "ostrel_sdk/src/report/ostrel_config.h"
#include "ostrel_sdk/src/report/request_storage.h"
#include "ostrel_sdk/src/report/session_key.h"
#include "ostrel_sdk/src/report/socket_frame.h"
#include "ostrel_sdk/src/report/tcp_uploader.h"
#include "ostrel_sdk/src/report/transport_mgr.h"
#include "ostrel_sdk/src/report/transport_running.h"
#include "ostrel_sdk/src/report/upload_failure.h"
#include "ostrel_sdk/src/report/wire_settings.h"
#include "ostrel_sdk/src/report/event_package.h"
#include "ostrel_sdk/src/wire/owners.h"
#include "ostrel_sdk/src/wire/param_map.h"
#include "platform/machine.h"
#include "platform/path.h"
#include "platform/winsock.h"
#include "tools/arg_number.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: ostrel-send [--app-key KEY] [--host NAME] [--port N] [--stopping] CODE [KEY=VALUE ...]\n"
               "       ostrel-send --count N [--app-key KEY] [--host NAME] [--port N] [--db-path FOLDER] [--no-db]\n"
               "                   [--stop-timeout MS] [--wait-empty MS] CODE [KEY=VALUE ...]\n"
               "  runs on the machine folder ($KORVANE_MACHINE, or ${XDG_DATA_HOME:-$HOME/.local/share}/\n"
               "  korvane/machine when unset); the event store lives there unless --db-path names a\n"
               "  folder, and with the registry's DEV_enable_ostrel_debug set the library (--count)\n"
               "  logs to ostrel_report.log beside this program\n");
  return 2;
}

// Digits only, within range (see tools/arg_number.h): strtoll would take "-0" or " 7".
bool ParseNumber(const char* text, long long low, long long high, long long& out) {
  const auto n = tools::ParseArgNumber(text, low, high);
  if (n) out = *n;
  return n.has_value();
}

// Rows in the event store, or -1 when it cannot be read.
long long StoredRows(const std::string& db_path, const std::string& app_key) {
  const auto host = platform::ToHostPath(ostrel::RequestStorage::GetDbPath(db_path, app_key));
  if (!host.ok()) return -1;
  try {
    SQLite::Database db(*host, SQLite::OPEN_READONLY, 5000);
    SQLite::Statement count(db, "SELECT COUNT(*) FROM ostrel_events");
    return count.executeStep() ? count.getColumn(0).getInt64() : -1;
  } catch (const SQLite::Exception&) {
    return -1;
  }
}

struct Options {
  std::string app_key = "0000000000000000";
  bool address_given = false;
  std::string host = ostrel::GetWireSettings().collector_host;
  unsigned long port = ostrel::GetWireSettings().collector_port;
  bool stopping = false;
  long long count = -1;
  std::string db_path;
  bool use_db = true;
  long long stop_timeout_ms = 1000;
  long long wait_empty_ms = 0;
  bool library_options = false;  // one of --db-path, --no-db, --stop-timeout, --wait-empty
  std::string code;
  ostrel::ParamMap params;
};

int SendOne(const Options& o) {
  nlohmann::json out;
  std::string payload;
  out["encoded"] = ostrel::EncodeEventPayload(o.code, o.params, o.app_key, payload);
  out["frame_bytes"] = payload.size();
  out["session_key_default"] =
      std::string(ostrel::GetSessionKey().key) == ostrel::GetWireSettings().default_session_key;

  win::WSADATA data;
  win::WSAStartup(0x0102, &data);
  ostrel::TransportRunningFlag().store(!o.stopping);
  std::string reply;
  const bool uploaded = !payload.empty() &&
                        ostrel::TcpUploader().Upload(o.host, static_cast<std::uint16_t>(o.port), payload, reply);
  const int socket_error = win::WSAGetLastError();
  win::WSACleanup();
  out["uploaded"] = uploaded;
  out["reply_bytes"] = reply.size();
  out["result"] = nullptr;
  out["error"] = nullptr;
  if (payload.empty()) {
    out["error"] = "the event could not be encoded";
  } else if (!uploaded) {
    out["error"] = ostrel::UploadFailureText(socket_error);
  }
  if (ostrel::OwnedSocketResponsePackage response{
          ostrel::DecodeSocketResponsePackage(reply.data(), reply.size())}) {
    if (ostrel::OwnedResponsePackage result{ostrel::DecodeResponseBody(response->body)}) {
      out["result"] = result->result;
      if (uploaded && result->result == -1) out["error"] = "the collector answered result -1";
    }
  }
  std::printf("%s\n", out.dump().c_str());
  return uploaded ? 0 : 1;
}

// The installer's own reading of DEV_enable_ostrel_debug in the product key.
bool RegistryDebug() {
  ProductEnv::Instance().Init(u"Korvane");
  ostrel::OstrelConfig installer;
  param::InitSdkConfig(installer);
  return installer.debug;
}

int SendThroughLibrary(const Options& o) {
  if (o.address_given) {
    ostrel::WireSettings wire = ostrel::GetWireSettings();
    wire.collector_host = o.host;
    wire.collector_port = static_cast<std::uint16_t>(o.port);
    if (!ostrel::SetWireSettings(wire)) return Usage();
  }
  ostrel::OstrelConfig config;
  config.app_key = o.app_key;
  config.db_path = o.db_path;
  config.use_db = o.use_db;
  config.stop_timeout_ms = static_cast<std::int32_t>(o.stop_timeout_ms);
  config.debug = RegistryDebug();
  ostrel::OstrelClient::InitSDK(config);
  // Debug mode replaces the key, and with it the store's name.
  const std::string key = ostrel::ActiveConfig().app_key;
  ostrel::OstrelClient::set_common_params({{"A3", "ostrel-send"}});
  for (long long n = 0; n < o.count; ++n) {
    ostrel::ParamMap params = o.params;
    params["n"] = std::to_string(n);
    ostrel::OstrelClient::Report(o.code, params, 0);
  }
  // Tells a parent (on stderr) that every event is queued, e.g. before it kills us.
  std::fprintf(stderr, "reported %lld\n", o.count);
  const bool has_store = ostrel::TransportMgr::Instance().has_store();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(o.wait_empty_ms);
  while (has_store && o.wait_empty_ms > 0 && std::chrono::steady_clock::now() < deadline) {
    const auto c = ostrel::TransportMgr::Instance().counters();
    if (c.delivered >= static_cast<std::uint64_t>(o.count) && StoredRows(o.db_path, key) == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ostrel::OstrelClient::Stop();
  const auto c = ostrel::TransportMgr::Instance().counters();
  nlohmann::json out;
  out["reported"] = o.count;
  out["delivered"] = c.delivered;
  out["failed_attempts"] = c.failed_attempts;
  out["parked"] = c.parked;
  const long long pending = has_store ? StoredRows(o.db_path, key) : -1;
  out["pending"] = has_store ? nlohmann::json(pending) : nlohmann::json(nullptr);
  out["error"] = c.last_failure.empty() ? nlohmann::json(nullptr) : nlohmann::json(c.last_failure);
  std::printf("%s\n", out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
  const bool all = c.delivered >= static_cast<std::uint64_t>(o.count) && (!has_store || pending == 0);
  return all ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  int i = 1;
  for (; i < argc && std::strncmp(argv[i], "--", 2) == 0; ++i) {
    const std::string flag = argv[i];
    long long number = 0;
    if (flag == "--stopping") {
      o.stopping = true;
    } else if (flag == "--no-db") {
      o.use_db = false;
      o.library_options = true;
    } else if (i + 1 >= argc) {
      return Usage();
    } else if (flag == "--app-key") {
      o.app_key = argv[++i];
    } else if (flag == "--host") {
      o.host = argv[++i];
      o.address_given = true;
    } else if (flag == "--db-path") {
      o.db_path = argv[++i];
      o.library_options = true;
    } else if (flag == "--port") {
      if (!ParseNumber(argv[++i], 1, 65535, number)) return Usage();
      o.port = static_cast<unsigned long>(number);
      o.address_given = true;
    } else if (flag == "--count") {
      if (!ParseNumber(argv[++i], 0, 100000000, o.count)) return Usage();
    } else if (flag == "--stop-timeout") {
      if (!ParseNumber(argv[++i], 0, 600000, o.stop_timeout_ms)) return Usage();
      o.library_options = true;
    } else if (flag == "--wait-empty") {
      if (!ParseNumber(argv[++i], 0, 3600000, o.wait_empty_ms)) return Usage();
      o.library_options = true;
    } else {
      return Usage();
    }
  }
  // Each form takes only its own options: --stopping is the single upload's, the store and
  // stop options are the library's.
  if (o.count >= 0 ? o.stopping : o.library_options) return Usage();
  if (i >= argc) return Usage();
  o.code = argv[i++];
  for (; i < argc; ++i) {
    const char* eq = std::strchr(argv[i], '=');
    if (eq == nullptr) return Usage();
    o.params[std::string(argv[i], static_cast<std::size_t>(eq - argv[i]))] = eq + 1;
  }
  // The machine's description is read and checked here, before the library's threads start:
  // a malformed one ends the tool with exit status 2.
  platform::Machine::Get();
  return o.count >= 0 ? SendThroughLibrary(o) : SendOne(o);
}
