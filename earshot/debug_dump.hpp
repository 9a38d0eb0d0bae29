#pragma once

namespace earshot {

class CapturingApps;
class EventOutput;

// Lists every audio client that captures input on the diagnostic stream, one line each, with
// none of the exclusions of `capturingApp`.
void debugDump(CapturingApps& apps, EventOutput& output);

}  // namespace earshot
