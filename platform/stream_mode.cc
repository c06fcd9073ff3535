#include "platform/internal/stream_mode.h"

namespace platform::internal {

std::optional<StreamMode> ParseStreamMode(std::u16string_view mode) {
  if (mode.empty()) return std::nullopt;
  // Letters after a ',' name an encoding ("ccs=UTF-8"), never the open.
  const std::u16string_view letters = mode.substr(0, mode.find(u','));
  const bool update = letters.find(u'+') != std::u16string_view::npos;
  const bool exclusive = letters.find(u'x') != std::u16string_view::npos;
  StreamMode m;
  switch (mode[0]) {
    case u'r':
      m.access = win::GENERIC_READ | (update ? win::GENERIC_WRITE : 0);
      m.disposition = win::OPEN_EXISTING;
      break;
    case u'w':
      m.access = win::GENERIC_WRITE | (update ? win::GENERIC_READ : 0);
      m.disposition = exclusive ? win::CREATE_NEW : win::CREATE_ALWAYS;
      break;
    case u'a':
      m.access = win::GENERIC_WRITE | (update ? win::GENERIC_READ : 0);
      m.disposition = exclusive ? win::CREATE_NEW : win::OPEN_ALWAYS;
      m.append = true;
      break;
    default:
      return std::nullopt;
  }
  return m;
}

}  // namespace platform::internal
