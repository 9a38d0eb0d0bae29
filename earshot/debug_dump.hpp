#pragma once

#include <vector>

#include "earshot/platform/audio_system.hpp"

namespace earshot {

class CapturingApps;
class EventOutput;

// Lists every audio client of this reading that captures input on the diagnostic stream, one
// line each, with none of the exclusions of `capturingApp`.
void debugDump(CapturingApps& apps, const std::vector<AudioObjectId>& objects,
               EventOutput& output);

}  // namespace earshot
