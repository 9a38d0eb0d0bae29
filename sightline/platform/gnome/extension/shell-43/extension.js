// sightline window list, for GNOME Shell 43 and 44 (the legacy extension form).
//
// Lets sightline read the list of windows: titles, app ids, process ids, positions and sizes,
// front to back, and the monitors. It answers GetWindows on the shell's own session-bus
// connection (bus name org.gnome.Shell) and says WindowsChanged when that list may have changed.
// It only reads: it never moves, raises, closes or otherwise touches a window.
//
// Everything between the two "shared" lines is the same text in shell-45/extension.js.
'use strict';

const {Gio, GLib, Meta, Shell} = imports.gi;

// ---- shared with shell-45/extension.js from here ----

const OBJECT_PATH = '/org/sightline/WindowList';
const INTERFACE_XML = `
<node>
  <interface name="org.sightline.WindowList1">
    <method name="GetWindows">
      <arg type="s" name="json" direction="out"/>
    </method>
    <signal name="WindowsChanged"/>
  </interface>
</node>`;

// WindowsChanged is said at most once in this many milliseconds, however many changes come.
const CHANGE_COALESCE_MS = 100;

// Per-window signals after which the listing may read differently.
const WINDOW_SIGNALS = [
    'notify::title', 'notify::minimized', 'notify::on-all-workspaces', 'position-changed',
    'size-changed', 'workspace-changed', 'raised', 'shown',
];

function rectangle(rect) {
    return {x: rect.x, y: rect.y, width: rect.width, height: rect.height};
}

// The monitor manager: a property of the backend in newer shells, a singleton in older ones.
function monitorManager() {
    return global.backend?.get_monitor_manager?.() ?? Meta.MonitorManager.get();
}

// The monitors in the shell's order, in global logical coordinates. Their connector names are
// not listed: neither Shell 43 nor 48 offers them to JavaScript short of a D-Bus round trip to
// org.gnome.Mutter.DisplayConfig.
function listMonitors() {
    const monitors = [];
    for (let index = 0; index < global.display.get_n_monitors(); index++)
        monitors.push({index, ...rectangle(global.display.get_monitor_geometry(index))});
    return monitors;
}

// The name of the application the shell shows for the window; none where the shell knows no
// application and made one up from the window alone.
function applicationName(window) {
    const app = Shell.WindowTracker.get_default().get_window_app(window);
    if (!app || app.is_window_backed())
        return null;
    return app.get_name() ?? null;
}

// Not minimised, not hidden by the shell (as a new window is until its first frame is drawn, when
// its frame may still be empty), and on the active workspace or on all of them.
function isOnScreen(window, activeWorkspace) {
    return !window.minimized && !window.is_hidden() && window.showing_on_its_workspace() &&
        (window.is_on_all_workspaces() || window.get_workspace() === activeWorkspace);
}

function describeWindow(window, activeWorkspace) {
    const pid = window.get_pid();
    return {
        id: window.get_id(),
        title: window.get_title() ?? null,
        wmClass: window.get_wm_class() ?? null,
        gtkApplicationId: window.get_gtk_application_id() ?? null,
        sandboxedAppId: window.get_sandboxed_app_id() ?? null,
        appName: applicationName(window),
        pid: pid > 0 ? pid : 0,
        clientType: window.get_client_type() === Meta.WindowClientType.WAYLAND ? 'wayland' : 'x11',
        onScreen: isOnScreen(window, activeWorkspace),
        monitor: window.get_monitor(),
        frame: rectangle(window.get_frame_rect()),
        buffer: rectangle(window.get_buffer_rect()),
    };
}

// The managed windows, topmost first.
function listWindows() {
    const managed = global.display.list_all_windows().filter(w => !w.is_override_redirect());
    const activeWorkspace = global.workspace_manager.get_active_workspace();
    return global.display.sort_windows_by_stacking(managed).reverse()
        .map(w => describeWindow(w, activeWorkspace));
}

class WindowList {
    enable() {
        this._changeTimeout = 0;
        this._windowSignals = new Map();  // window -> its handler ids
        this._globalSignals = [];          // [object, handler id]

        this._dbus = Gio.DBusExportedObject.wrapJSObject(INTERFACE_XML, this);
        this._dbus.export(Gio.DBus.session, OBJECT_PATH);

        const changed = () => this._changed();
        this._connect(global.display, 'window-created', (_display, window) => {
            if (this._watchWindow(window))
                this._changed();
        });
        this._connect(global.display, 'restacked', changed);
        this._connect(monitorManager(), 'monitors-changed', changed);
        this._connect(global.workspace_manager, 'active-workspace-changed', changed);
        for (const window of global.display.list_all_windows())
            this._watchWindow(window);
    }

    disable() {
        if (this._changeTimeout) {
            GLib.source_remove(this._changeTimeout);
            this._changeTimeout = 0;
        }
        for (const window of [...this._windowSignals.keys()])
            this._unwatchWindow(window);
        for (const [object, id] of this._globalSignals)
            object.disconnect(id);
        this._globalSignals = [];
        this._dbus.unexport();
        this._dbus = null;
    }

    // The D-Bus method.
    GetWindows() {
        return JSON.stringify({version: 1, monitors: listMonitors(), windows: listWindows()});
    }

    _connect(object, signal, handler) {
        this._globalSignals.push([object, object.connect(signal, handler)]);
    }

    // Follows a window's changes until it is unmanaged; override-redirect windows (menus,
    // tooltips) are not listed and not followed. Returns whether the window is followed.
    _watchWindow(window) {
        if (window.is_override_redirect() || this._windowSignals.has(window))
            return false;
        const ids = WINDOW_SIGNALS.map(signal => window.connect(signal, () => this._changed()));
        ids.push(window.connect('unmanaged', () => {
            this._unwatchWindow(window);
            this._changed();
        }));
        this._windowSignals.set(window, ids);
        return true;
    }

    _unwatchWindow(window) {
        for (const id of this._windowSignals.get(window))
            window.disconnect(id);
        this._windowSignals.delete(window);
    }

    // Says WindowsChanged once a short while after the first of a burst of changes.
    _changed() {
        if (this._changeTimeout)
            return;
        this._changeTimeout = GLib.timeout_add(GLib.PRIORITY_DEFAULT, CHANGE_COALESCE_MS, () => {
            this._changeTimeout = 0;
            this._dbus.emit_signal('WindowsChanged', null);
            return GLib.SOURCE_REMOVE;
        });
    }
}

// ---- shared with shell-45/extension.js up to here ----

function init() {
    return new WindowList();
}
