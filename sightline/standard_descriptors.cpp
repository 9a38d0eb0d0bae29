#include "sightline/standard_descriptors.hpp"

#include <cerrno>

#include <fcntl.h>

namespace sightline {

void openNullOntoClosedStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // open takes the lowest free descriptor, which is this one: the ones below it are open.
    ::open("/dev/null", O_RDWR);
  }
}

}  // namespace sightline
