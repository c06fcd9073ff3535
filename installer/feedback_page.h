// File: installer/feedback_page.h
//
// The maker's web feedback form, pre-filled with the machine, the installed versions and the
// installer's last state and error. The main window and the message box open it from their
// feedback links.
//
// Every query value is percent-encoded (installer/url_encode.h): the address is plain ASCII,
// so adapter names, error messages and other outside text cannot add parameters or change
// what the shell is given.
#pragma once

#include <cstdint>
#include <string>

// The tag both windows pass.
inline constexpr char kFeedbackTag[] = "korvane-install";

// The feedback page's address for a device id (32 hexadecimal digits), a tag, a state text
// and a third custom part, all UTF-8. Reads the processor brand, the display adapters, the
// memory and the product's versions from the machine. Any thread.
std::string BuildFeedbackUrl(const std::string& device_id, const std::string& tag,
                             const std::string& state_text, const std::string& third_custom);

// The feedback links' action in both windows: the page for this device, with GlobalConfig's
// window state, error code and error message, opened for the user who started the installer
// (sysutil::ShellOpenForUser), without waiting.
// UI thread.
void OpenFeedbackPage();

namespace internal {

// The distinct display adapter names (DeviceString), sorted byte-wise, joined with ";".
std::string DisplayAdapterList();
// Total physical memory in whole GiB, the remainder dropped; 0 when it cannot be read.
std::uint64_t TotalMemoryGiBFloor();

}  // namespace internal
