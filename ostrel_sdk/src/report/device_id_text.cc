/*
 * Hands out VKMacID::CSeqIDGenerator::GetSeqID() unchanged as the device identifier text.
 */
#include "ostrel_sdk/src/report/device_id_text.h"

#include "ostrel_sdk/src/report/utils/seq_id_generator.h"

namespace ostrel {

const std::string& DeviceIdText() { return VKMacID::CSeqIDGenerator::GetSeqID(); }

}  // namespace ostrel
