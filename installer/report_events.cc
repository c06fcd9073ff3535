/*
 * Builds the analytics events of the install popup. Each function fills a parameter map in a fixed
 * order: the caller's extra entries first, then the place (page, card, element), then the common
 * distribution keys. The map goes to the Reporter singleton. Later assignments replace earlier
 * ones, so a caller's map cannot override the place or the common keys. The card-level functions
 * send one exposure per control, and ReportStateExposure chooses the cards from the UI state
 * number.
 */
#include "installer/report_events.h"

#include <string>
#include <utility>

#include <fmt/format.h>

#include "installer/global_config.h"
#include "installer/reporter.h"

namespace {

constexpr char kPage[] = "popup_install";

const char* SetupText(bool enabled) { return enabled ? "enable" : "disable"; }

// Assigns by key, so any page_id, card_id or element_id already in the caller's map is replaced.
void SetPlace(ostrel::ParamMap& params, std::string_view card, std::string_view element) {
  params["page_id"] = kPage;
  params["card_id"] = std::string(card);
  params["element_id"] = std::string(element);
}

void ReportOption(bool show, std::string_view card, std::string_view element, bool enabled) {
  // "setup" carries the option's current state as "enable" or "disable".
  ReportExposure(show, card, element, {{"setup", SetupText(enabled)}});
}

}  // namespace

void AddCommonParams(ostrel::ParamMap& params) {
  GlobalConfig& config = GlobalConfig::Instance();
  // GlobalConfig is read on every call, so a value changed after start appears in the next event.
  params["appid"] = config.app_id.get();
  params["apptype"] = fmt::format("{}", config.app_type.load());
  params["channel_id"] = fmt::format("{}", config.channel_id.load());
  params["build_id"] = fmt::format("{}", config.build_id.load());
}

void ReportClick(std::string_view card, std::string_view element, ostrel::ParamMap params) {
  SetPlace(params, card, element);
  AddCommonParams(params);
  Reporter::Instance().Report(kEventClick, params);
}

void ReportExposure(bool show, std::string_view card, std::string_view element, ostrel::ParamMap params) {
  SetPlace(params, card, element);
  AddCommonParams(params);
  // The start and the end of a view share the same place and parameters; only the event code
  // differs.
  Reporter::Instance().Report(show ? kEventExposure : kEventExposureEnd, params);
}

// Has no element_id, and the fixed card_id replaces any card_id the caller supplied.
void ReportError(ostrel::ParamMap params) {
  GlobalConfig& config = GlobalConfig::Instance();
  params["page_id"] = kPage;
  params["card_id"] = "installing_card";
  // The code and the message are read at report time, so they describe the latest failure recorded
  // in GlobalConfig.
  params["error_code"] = fmt::format("{}", config.error_code.load());
  params["error_message"] = config.error_message.get();
  AddCommonParams(params);
  Reporter::Instance().Report(kEventError, params);
}

void ReportHeaderExposure(bool show, std::string_view card) {
  ReportExposure(show, card, "close_btn");
  ReportExposure(show, card, "mini_btn");
}

void ReportStartCardExposure(bool show) {
  constexpr std::string_view kCard = "install_start_card";
  ReportExposure(show, kCard, "install_btn");
  ReportOption(show, kCard, "authorize_option", GlobalConfig::Instance().terms_accepted);
  ReportExposure(show, kCard, "terms_label");
  ReportExposure(show, kCard, "expand_btn");
}

void ReportCustomCardExposure(bool show) {
  constexpr std::string_view kCard = "custom_install_card";
  GlobalConfig& config = GlobalConfig::Instance();
  ReportOption(show, kCard, "start_menu_option", config.create_start_menu_link);
  ReportOption(show, kCard, "desktop_link_option", config.create_desktop_link);
  ReportOption(show, kCard, "auto_start_option", config.auto_start);
}

void ReportInstallingCardExposure(bool show) { ReportHeaderExposure(show, "installing_card"); }

void ReportCompleteCardExposure(bool show) {
  ReportHeaderExposure(show, "install_complete_card");
  ReportExposure(show, "install_complete_card", "complete_btn");
}

void ReportStateExposure(bool show, std::int32_t ui_state) {
  switch (ui_state) {
    case 0:
      ReportStartCardExposure(show);
      break;
    case 1:
      // State 1 reports the start card's controls as well as the custom card's.
      ReportStartCardExposure(show);
      ReportCustomCardExposure(show);
      break;
    case 2:
      ReportInstallingCardExposure(show);
      break;
    case 3:
      ReportCompleteCardExposure(show);
      break;
    // Any other state reports nothing.
    default:
      break;
  }
}

void ReportQuitExposure(bool show, std::string_view card, std::string_view element, std::string_view source_card,
                        std::int32_t error_code, ostrel::ParamMap params) {
  // ReportExposure leaves these keys untouched, so they reach the event; an error_code from the
  // caller is replaced.
  params["source_card_id"] = std::string(source_card);
  params["error_code"] = fmt::format("{}", error_code);
  ReportExposure(show, card, element, std::move(params));
}

void ReportQuitCardExposure(bool show, std::string_view source_card) {
  constexpr std::string_view kCard = "quit_install_card";
  for (std::string_view element : {"close_btn", "confirm_btn", "cancel_btn"}) {
    // The error code is read again for each button, so all three events carry the value current at
    // that moment.
    ReportQuitExposure(show, kCard, element, source_card, GlobalConfig::Instance().error_code);
  }
}

void ReportQuitClick(std::string_view card, std::string_view element, std::string_view source_card,
                     ostrel::ParamMap params) {
  params["source_card_id"] = std::string(source_card);
  ReportClick(card, element, std::move(params));
}

void ReportQuitConfirmClick(std::string_view card, std::string_view element, std::string_view source_card,
                            std::int32_t error_code, std::int64_t seconds, ostrel::ParamMap params) {
  params["error_code"] = fmt::format("{}", error_code);
  // Formatted as a decimal count, for example 12 becomes "12".
  params["duration_time"] = fmt::format("{}", seconds);
  params["source_card_id"] = std::string(source_card);
  ReportClick(card, element, std::move(params));
}
