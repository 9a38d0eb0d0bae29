#pragma once

namespace sightline {

// Opens /dev/null onto whichever of descriptors 0, 1 and 2 the process was started without. A
// closed standard descriptor would otherwise be taken by the next file opened, such as the X
// connection, and event lines or diagnostics would go into it.
void openNullOntoClosedStandardDescriptors();

}  // namespace sightline
