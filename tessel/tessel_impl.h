// File: tessel/tessel_impl.h
//
// What a tessel::Tessel holds: its Options and the entry handler of its latest download.
#pragma once

#include <memory>

#include "tessel/entry_handler.h"
#include "tessel/options.h"

namespace tessel {

struct TesselImpl {
  Options options;
  std::shared_ptr<EntryHandler> entry_handler;
};

}  // namespace tessel
