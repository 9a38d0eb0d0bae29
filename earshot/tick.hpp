#pragma once

namespace earshot {

// One sampling and reporting pass: writes "active" when microphone or camera use starts or
// changes hands, "inactive" when it stops, and nothing otherwise.
void tick();

}  // namespace earshot
