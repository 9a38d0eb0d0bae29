#pragma once

#include <string>

namespace testsupport {

// The edit distance (insertions, deletions, substitutions of Unicode code points) between the
// recognised text and the truth, divided by the truth's length in code points. Runs of white
// space count as one space and leading or trailing white space is ignored, since line breaks and
// spacing are layout rather than text.
double characterErrorRate(const std::string& recognised, const std::string& truth);

}  // namespace testsupport
