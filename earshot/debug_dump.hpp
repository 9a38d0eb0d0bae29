#pragma once

namespace earshot {

// Lists every audio client that captures input on the diagnostic stream, one line each, with
// none of the exclusions of `capturingApp`.
void debugDump();

}  // namespace earshot
