#include "sightline/platform/kde/kwin_window_script.hpp"

#include <nlohmann/json.hpp>

namespace sightline {
namespace {

// The script proper. RECEIVER, an object literal written in front of it, names where listings
// go. KWin 5.27 and 6 name several things differently; where they do, the script tries KWin 6's
// name first, then 5.27's, and connects only to signals that exist.
constexpr const char* kScriptBody = R"js(
// sightline's window list for KWin (5.27 and 6).
//
// Sends the list of windows (captions, classes, process ids, frames, front to back) and the
// outputs to the sightline process that loaded it, over D-Bus: once when it starts, and again
// shortly after each change. It only reads: it never moves, raises, closes or otherwise touches
// a window.

// Listings go out at most once in this many milliseconds, however many changes come.
var CHANGE_COALESCE_MS = 50;

// Set once the receiver's connection has left the bus. Its unique name never comes back, so
// nothing is sent any more (the script stays loaded until KWin unloads it or ends).
var receiverGone = false;

function rectangle(r) {
    return {x: r.x, y: r.y, width: r.width, height: r.height};
}

function allWindows() {
    if (typeof workspace.windowList === "function")
        return workspace.windowList();
    return workspace.clientList();
}

// Application windows and their dialogs: no desktop, docks, panels, notifications, menus or
// tooltips, and no window that is gone and only kept for its closing animation.
function isListed(w) {
    return (w.normalWindow || w.dialog) && !w.deleted && !w.popupWindow && w.managed !== false;
}

function onCurrentDesktop(w) {
    if (w.onAllDesktops)
        return true;
    var current = workspace.currentDesktop;
    // 5.27 numbers desktops; 6 gives VirtualDesktop objects (5.27 cannot read w.desktops).
    if (typeof current === "number")
        return w.desktop === current;
    var desktops = w.desktops || [];
    for (var i = 0; i < desktops.length; i++) {
        if (desktops[i].id === current.id)
            return true;
    }
    return false;
}

// A window on no activity in particular is on all of them.
function onCurrentActivity(w) {
    var activities = w.activities || [];
    if (activities.length === 0)
        return true;
    for (var i = 0; i < activities.length; i++) {
        if (activities[i] === workspace.currentActivity)
            return true;
    }
    return false;
}

function describe(w) {
    return {
        internalId: w.internalId.toString(),
        caption: w.caption || null,
        resourceClass: w.resourceClass || null,
        desktopFileName: w.desktopFileName || null,
        pid: w.pid > 0 ? w.pid : 0,
        onScreen: !w.minimized && !w.hidden && onCurrentDesktop(w) && onCurrentActivity(w),
        frame: rectangle(w.frameGeometry),
    };
}

function outputs() {
    var list = [];
    var screens = workspace.screens;
    if (screens) {
        for (var i = 0; i < screens.length; i++)
            list.push({name: screens[i].name || null, geometry: rectangle(screens[i].geometry)});
        return list;
    }
    // 5.27 gives screens by index only, and no names.
    for (var n = 0; n < workspace.numScreens; n++) {
        list.push({
            name: null,
            geometry: rectangle(workspace.clientArea(KWin.ScreenArea, n, workspace.currentDesktop)),
        });
    }
    return list;
}

// The listed windows, topmost first.
function listing() {
    var all = allWindows();
    var windows = [];
    for (var i = 0; i < all.length; i++) {
        if (isListed(all[i]))
            windows.push(all[i]);
    }
    windows.sort(function (a, b) { return b.stackingOrder - a.stackingOrder; });
    return {version: 1, outputs: outputs(), windows: windows.map(describe)};
}

function send() {
    if (receiverGone)
        return;
    callDBus(RECEIVER.busName, RECEIVER.objectPath, RECEIVER.interfaceName, RECEIVER.method,
        RECEIVER.generation, JSON.stringify(listing()));
    // callDBus tells a caller nothing of a call that failed, so the bus is asked whether the
    // receiver is still there.
    callDBus("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", RECEIVER.busName, function (owned) {
            if (!owned)
                receiverGone = true;
        });
}

var timer = typeof QTimer === "function" ? new QTimer() : null;
if (timer) {
    timer.singleShot = true;
    timer.interval = CHANGE_COALESCE_MS;
    timer.timeout.connect(send);
}

// Sends a listing a short while after the first of a burst of changes.
function changed() {
    if (receiverGone)
        return;
    if (!timer)
        send();
    else if (!timer.active)
        timer.start();
}

// Connects `handler` to the first signal of `names` that `object` has.
function connectFirst(object, names, handler) {
    for (var i = 0; i < names.length; i++) {
        var signal = object[names[i]];
        if (signal && typeof signal.connect === "function") {
            signal.connect(handler);
            return;
        }
    }
}

// Per-window changes after which the listing may read differently, each group a signal under
// the names it has had.
var WINDOW_SIGNALS = [
    ["captionChanged"], ["frameGeometryChanged", "geometryChanged"], ["minimizedChanged"],
    ["hiddenChanged"], ["desktopsChanged", "desktopChanged"], ["activitiesChanged"],
    ["stackingOrderChanged"], ["windowClassChanged"], ["desktopFileNameChanged"],
];

function watch(w) {
    for (var i = 0; i < WINDOW_SIGNALS.length; i++)
        connectFirst(w, WINDOW_SIGNALS[i], changed);
}

connectFirst(workspace, ["windowAdded", "clientAdded"], function (w) {
    watch(w);
    changed();
});
connectFirst(workspace, ["windowRemoved", "clientRemoved"], changed);
connectFirst(workspace, ["currentDesktopChanged"], changed);
connectFirst(workspace, ["currentActivityChanged"], changed);
connectFirst(workspace, ["screensChanged", "numberScreensChanged"], changed);
connectFirst(workspace, ["virtualScreenGeometryChanged", "screenResized"], changed);
connectFirst(workspace, ["stackingOrderChanged"], changed);

var existing = allWindows();
for (var i = 0; i < existing.length; i++)
    watch(existing[i]);
send();
)js";

bool isObjectPath(std::string_view path) {
  if (path.size() < 2 || path.front() != '/' || path.back() == '/') return false;
  char previous = 0;
  for (const char c : path) {
    const bool word = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                      (c >= '0' && c <= '9') || c == '_';
    if (!word && c != '/') return false;
    if (c == '/' && previous == '/') return false;
    previous = c;
  }
  return true;
}

}  // namespace

bool isUniqueBusName(std::string_view name) {
  if (name.size() < 2 || name.front() != ':') return false;
  bool digitBefore = false;
  for (const char c : name.substr(1)) {
    if (c >= '0' && c <= '9') {
      digitBefore = true;
    } else if (c == '.' && digitBefore) {
      digitBefore = false;
    } else {
      return false;
    }
  }
  return digitBefore;
}

std::optional<std::string> kwinWindowScript(const KWinScriptReceiver& receiver) {
  if (!isUniqueBusName(receiver.busName) || !isObjectPath(receiver.objectPath)) {
    return std::nullopt;
  }
  // Written as JSON, which is a JavaScript object literal; the checks above already leave
  // nothing in the values that JSON would have to escape.
  const nlohmann::json values = {
      {"busName", receiver.busName},
      {"objectPath", receiver.objectPath},
      {"interfaceName", kKWinWindowListInterface},
      {"method", kKWinWindowListMethod},
      {"generation", std::to_string(receiver.generation)},
  };
  return "var RECEIVER = " + values.dump() + ";\n" + kScriptBody;
}

}  // namespace sightline
