#pragma once

#include <xcb/xcb.h>

namespace sightline {

class X11Connection;

// The atoms a window listing reads, interned once per connection.
struct X11Atoms {
  xcb_atom_t netSupportingWmCheck = XCB_NONE;
  xcb_atom_t netClientListStacking = XCB_NONE;
  xcb_atom_t netClientList = XCB_NONE;
  xcb_atom_t netWmName = XCB_NONE;
  xcb_atom_t netWmState = XCB_NONE;
  xcb_atom_t netWmStateHidden = XCB_NONE;
  xcb_atom_t utf8String = XCB_NONE;
  xcb_atom_t compoundText = XCB_NONE;
  xcb_atom_t wmState = XCB_NONE;
};

// Interns every atom with one round trip; false when the connection fails meanwhile.
bool internAtoms(X11Connection& connection, X11Atoms& atoms);

}  // namespace sightline
