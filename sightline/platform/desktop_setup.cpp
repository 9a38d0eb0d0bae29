#include "sightline/platform/desktop_setup.hpp"

#include <cstdio>
#include <string>

#include "sightline/platform/desktop_session.hpp"
#include "sightline/platform/gnome/gnome_extension_setup.hpp"
#include "sightline/platform/kde/kwin_grant_setup.hpp"

namespace sightline {

int runDesktopSetup() {
  SetupOutcome outcome;
  switch (currentDesktopSession()) {
    case DesktopSession::gnomeWayland:
      outcome = setUpGnomeExtension();
      break;
    case DesktopSession::kdeWayland:
      outcome = setUpKWinGrant();
      break;
    case DesktopSession::x11:
      outcome = {true, "sightline --setup: nothing to set up: this is an X11 session"};
      break;
    case DesktopSession::otherWayland:
      outcome = {true,
                 "sightline --setup: nothing to set up for this desktop; sightline sees its "
                 "XWayland windows only"};
      break;
  }
  const std::string line = outcome.message + "\n";
  std::fputs(line.c_str(), outcome.ok ? stdout : stderr);
  std::fflush(nullptr);
  return outcome.ok ? 0 : 1;
}

}  // namespace sightline
