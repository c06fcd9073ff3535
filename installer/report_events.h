// File: installer/report_events.h
//
// The installer's analytics events: page views ("dt_imp" / "dt_imp_end"), clicks
// ("dt_clck") and failures ("dt_error"), each with the page, its card and control and the
// distribution keys read from GlobalConfig at the moment of the report. Every function fills
// the map it is given and hands it to Reporter::Report, which only queues the event; any
// thread.
//
// Cards: "install_start_card", "custom_install_card", "installing_card",
// "install_complete_card", "quit_install_card" (the quit confirmation box). Elements are the
// controls' skin names, except that both terms links report "terms_label" and both expand
// controls "expand_btn".
#pragma once

#include <cstdint>
#include <string_view>

#include "ostrel_sdk/src/report/ostrel_client.h"

inline constexpr char kEventExposure[] = "dt_imp";
inline constexpr char kEventExposureEnd[] = "dt_imp_end";
inline constexpr char kEventClick[] = "dt_clck";
inline constexpr char kEventError[] = "dt_error";

// "appid", "apptype", "channel_id", "build_id" from GlobalConfig.
void AddCommonParams(ostrel::ParamMap& params);
void ReportClick(std::string_view card, std::string_view element, ostrel::ParamMap params = {});
// show: "dt_imp", else "dt_imp_end".
void ReportExposure(bool show, std::string_view card, std::string_view element, ostrel::ParamMap params = {});
// "dt_error" on "installing_card" with GlobalConfig's error code and message.
void ReportError(ostrel::ParamMap params = {});

// Exposure of "close_btn", then "mini_btn", on the card.
void ReportHeaderExposure(bool show, std::string_view card);
void ReportStartCardExposure(bool show);
void ReportCustomCardExposure(bool show);
void ReportInstallingCardExposure(bool show);
void ReportCompleteCardExposure(bool show);
// The cards of a page: 0 start, 1 start and custom, 2 installing, 3 completion; else none.
void ReportStateExposure(bool show, std::int32_t ui_state);

void ReportQuitExposure(bool show, std::string_view card, std::string_view element, std::string_view source_card,
                        std::int32_t error_code, ostrel::ParamMap params = {});
// The quit box's three buttons, with GlobalConfig's current error code.
void ReportQuitCardExposure(bool show, std::string_view source_card);
void ReportQuitClick(std::string_view card, std::string_view element, std::string_view source_card,
                     ostrel::ParamMap params = {});
void ReportQuitConfirmClick(std::string_view card, std::string_view element, std::string_view source_card,
                            std::int32_t error_code, std::int64_t seconds, ostrel::ParamMap params = {});
