// window mover, for tests only, GNOME Shell 43 and 44 (the legacy extension form).
//
// Moves, resizes, raises, minimises and closes windows on the tests' request, by the id the
// sightline window list reports (MetaWindow.get_id()). No tool outside the compositor can move a
// native Wayland window, so the tests of the window list ask this one.
//
// Everything between the two "shared" lines is the same text in shell-45/extension.js.
'use strict';

const {Gio, GLib} = imports.gi;

// ---- shared with shell-45/extension.js from here ----

const OBJECT_PATH = '/org/sightline/tests/WindowMover';
const INTERFACE_XML = `
<node>
  <interface name="org.sightline.tests.WindowMover1">
    <method name="Move">
      <arg type="t" name="id" direction="in"/>
      <arg type="i" name="x" direction="in"/>
      <arg type="i" name="y" direction="in"/>
    </method>
    <method name="Resize">
      <arg type="t" name="id" direction="in"/>
      <arg type="i" name="width" direction="in"/>
      <arg type="i" name="height" direction="in"/>
    </method>
    <method name="Raise">
      <arg type="t" name="id" direction="in"/>
    </method>
    <method name="Minimize">
      <arg type="t" name="id" direction="in"/>
    </method>
    <method name="Unminimize">
      <arg type="t" name="id" direction="in"/>
    </method>
    <method name="Close">
      <arg type="t" name="id" direction="in"/>
    </method>
  </interface>
</node>`;

class WindowMover {
    enable() {
        this._dbus = Gio.DBusExportedObject.wrapJSObject(INTERFACE_XML, this);
        this._dbus.export(Gio.DBus.session, OBJECT_PATH);
    }

    disable() {
        this._dbus.unexport();
        this._dbus = null;
    }

    Move(id, x, y) {
        const window = findWindow(id);
        const frame = window.get_frame_rect();
        window.move_resize_frame(true, x, y, frame.width, frame.height);
    }

    Resize(id, width, height) {
        const window = findWindow(id);
        const frame = window.get_frame_rect();
        window.move_resize_frame(true, frame.x, frame.y, width, height);
    }

    // Activates the window, so that it comes to the front and covers the others.
    Raise(id) {
        findWindow(id).activate(global.get_current_time());
    }

    Minimize(id) {
        findWindow(id).minimize();
    }

    Unminimize(id) {
        findWindow(id).unminimize();
    }

    Close(id) {
        findWindow(id).delete(global.get_current_time());
    }
}

// The managed window with this id; a D-Bus error for the caller when there is none.
function findWindow(id) {
    const window = global.display.list_all_windows().find(w => w.get_id() === id);
    if (!window) {
        throw new GLib.Error(Gio.DBusError, Gio.DBusError.INVALID_ARGS,
            `no window has the id ${id}`);
    }
    return window;
}

// ---- shared with shell-45/extension.js up to here ----

function init() {
    return new WindowMover();
}
