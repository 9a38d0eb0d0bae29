#include "sightline/platform/x11/x11_atoms.hpp"

#include <cstring>
#include <utility>

#include "sightline/platform/x11/x11_connection.hpp"

namespace sightline {

bool internAtoms(X11Connection& connection, X11Atoms& atoms) {
  const std::pair<const char*, xcb_atom_t*> names[] = {
      {"_NET_SUPPORTING_WM_CHECK", &atoms.netSupportingWmCheck},
      {"_NET_CLIENT_LIST_STACKING", &atoms.netClientListStacking},
      {"_NET_CLIENT_LIST", &atoms.netClientList},
      {"_NET_WM_NAME", &atoms.netWmName},
      {"_NET_WM_STATE", &atoms.netWmState},
      {"_NET_WM_STATE_HIDDEN", &atoms.netWmStateHidden},
      {"UTF8_STRING", &atoms.utf8String},
      {"COMPOUND_TEXT", &atoms.compoundText},
      {"WM_STATE", &atoms.wmState},
  };
  xcb_intern_atom_cookie_t cookies[std::size(names)];
  for (size_t i = 0; i < std::size(names); ++i) {
    cookies[i] = xcb_intern_atom(connection.get(), 0, std::strlen(names[i].first), names[i].first);
  }
  bool ok = true;
  for (size_t i = 0; i < std::size(names); ++i) {
    const auto reply = connection.reply<xcb_intern_atom_reply_t>(cookies[i].sequence);
    if (reply) {
      *names[i].second = reply->atom;
    } else {
      ok = false;
    }
  }
  return ok;
}

}  // namespace sightline
