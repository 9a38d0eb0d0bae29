// Runs sightline's KWin window-list script in Node against a stand-in for KWin's scripting API,
// as KWin 5.27 or KWin 6 names it, through a fixed run of changes. Prints one JSON line for each
// listing the script sends: {"step", "service", "path", "interface", "method", "args"}.
//
//   node fake_kwin.js SCRIPT_FILE 5.27|6
//
// Steps: "load" (the script starts), "quiet" (timers fire with nothing changed), "burst" (three
// changes, no timer fired yet), "burst-timer" (the timer fires), "added", "added-minimised",
// "desktop", "removed", "receiver-gone" (the bus says the receiver has gone; a change follows).
"use strict";
const fs = require("fs");
const vm = require("vm");

const [scriptFile, flavour] = process.argv.slice(2);
if (flavour !== "5.27" && flavour !== "6") throw new Error("flavour must be 5.27 or 6");
const kwin6 = flavour === "6";

// A Qt signal as scripts see it: callable to emit, with connect().
function signal() {
  const handlers = [];
  const emit = (...args) => handlers.forEach((handler) => handler(...args));
  emit.connect = (handler) => handlers.push(handler);
  return emit;
}

const WINDOW_SIGNALS = kwin6
  ? ["captionChanged", "frameGeometryChanged", "minimizedChanged", "hiddenChanged",
     "desktopsChanged", "activitiesChanged", "stackingOrderChanged", "windowClassChanged",
     "desktopFileNameChanged", "outputChanged"]
  : ["captionChanged", "frameGeometryChanged", "geometryChanged", "minimizedChanged",
     "hiddenChanged", "desktopChanged", "activitiesChanged", "stackingOrderChanged",
     "windowClassChanged", "desktopFileNameChanged", "screenChanged"];

const desktop1 = {id: "d-one", x11DesktopNumber: 1};
const desktop2 = {id: "d-two", x11DesktopNumber: 2};

// A window with KWin's property names; `desktop` is a number, given to 5.27 as it is and to 6 as
// the matching VirtualDesktop object. 5.27 cannot read `desktops` (it is undefined there).
function makeWindow(properties) {
  const {id, desktop = 1, x = 0, y = 0, width = 100, height = 80, ...rest} = properties;
  const window = {
    internalId: {toString: () => id},
    caption: "",
    resourceClass: "",
    desktopFileName: "",
    pid: 0,
    frameGeometry: {x, y, width, height, left: x, top: y, right: x + width, bottom: y + height},
    stackingOrder: 0,
    minimized: false,
    hidden: false,
    normalWindow: true,
    dialog: false,
    dock: false,
    desktopWindow: false,
    deleted: false,
    popupWindow: false,
    managed: true,
    onAllDesktops: false,
    activities: [],
    ...rest,
  };
  if (kwin6) window.desktops = [desktop === 2 ? desktop2 : desktop1];
  else window.desktop = desktop;
  for (const name of WINDOW_SIGNALS) window[name] = signal();
  return window;
}

let windows = [
  makeWindow({id: "{a}", caption: "Editor", resourceClass: "kate",
              desktopFileName: "org.kde.kate", pid: 101, stackingOrder: 4, x: 10, y: 20,
              width: 640, height: 480}),
  makeWindow({id: "{b}", caption: "Save As", resourceClass: "kate", pid: 101,
              normalWindow: false, dialog: true, stackingOrder: 7}),
  makeWindow({id: "{panel}", caption: "Panel", normalWindow: false, dock: true,
              stackingOrder: 9}),
  makeWindow({id: "{desktop}", caption: "Desktop", normalWindow: false, desktopWindow: true,
              stackingOrder: 0}),
  makeWindow({id: "{menu}", caption: "", popupWindow: true, stackingOrder: 10}),
  makeWindow({id: "{closing}", caption: "Closing", deleted: true, stackingOrder: 8}),
  makeWindow({id: "{min}", caption: "Minimised", resourceClass: "xterm", pid: 202,
              minimized: true, stackingOrder: 3}),
  makeWindow({id: "{other}", caption: "Elsewhere", resourceClass: "xterm", pid: 203,
              desktop: 2, stackingOrder: 2}),
  makeWindow({id: "{all}", caption: "Sticky", resourceClass: "xterm", pid: 204, desktop: 2,
              onAllDesktops: true, stackingOrder: 1}),
  makeWindow({id: "{hidden}", caption: "Hidden", resourceClass: "xterm", pid: 205,
              hidden: true, stackingOrder: 5}),
  makeWindow({id: "{activity}", caption: "Other activity", resourceClass: "xterm", pid: 206,
              activities: ["act-two"], stackingOrder: 6}),
];
if (kwin6) {
  // KWin 6 lists override-redirect X11 windows too, as not managed.
  windows.push(makeWindow({id: "{tooltip}", caption: "tip", managed: false, stackingOrder: 11}));
}

const workspace = {
  currentActivity: "act-one",
  currentDesktop: kwin6 ? desktop1 : 1,
};
const WORKSPACE_SIGNALS = kwin6
  ? ["windowAdded", "windowRemoved", "windowActivated", "currentDesktopChanged",
     "currentActivityChanged", "screensChanged", "virtualScreenGeometryChanged",
     "stackingOrderChanged"]
  : ["clientAdded", "clientRemoved", "clientActivated", "currentDesktopChanged",
     "currentActivityChanged", "numberScreensChanged", "screenResized",
     "virtualScreenGeometryChanged"];
for (const name of WORKSPACE_SIGNALS) workspace[name] = signal();
const added = workspace[kwin6 ? "windowAdded" : "clientAdded"];
const removed = workspace[kwin6 ? "windowRemoved" : "clientRemoved"];

const KWin = {ScreenArea: 7, FullArea: 8};
if (kwin6) {
  workspace.windowList = () => windows.slice();
  workspace.screens = [
    {name: "Virtual-1", geometry: {x: 0, y: 0, width: 1280, height: 800}},
    {name: "HDMI-A-1", geometry: {x: 1280, y: 0, width: 1920, height: 1080}},
  ];
} else {
  workspace.clientList = () => windows.slice();
  workspace.numScreens = 1;
  workspace.clientArea = (area, screen) => {
    if (area !== KWin.ScreenArea || screen !== 0) throw new Error("unexpected clientArea call");
    return {x: 0, y: 0, width: 1280, height: 800, left: 0, top: 0, right: 1280, bottom: 800};
  };
}

// QTimer as KWin gives it to scripts; its timeouts come when the run says so.
const timers = [];
function QTimer() {
  this.singleShot = false;
  this.interval = 0;
  this.active = false;
  this.timeout = signal();
  timers.push(this);
}
QTimer.prototype.start = function () { this.active = true; };
QTimer.prototype.stop = function () { this.active = false; };
function fireTimers() {
  for (const timer of timers) {
    if (!timer.active) continue;
    if (timer.singleShot) timer.active = false;
    timer.timeout();
  }
}

let step = "load";
const pendingOwnerQuestions = [];
function callDBus(service, path, iface, method, ...args) {
  const callback = typeof args[args.length - 1] === "function" ? args.pop() : null;
  if (service === "org.freedesktop.DBus" && method === "NameHasOwner") {
    if (callback) pendingOwnerQuestions.push(callback);
    return;
  }
  const call = {step, service, path, interface: iface, method, args};
  process.stdout.write(JSON.stringify(call) + "\n");
}

const context = vm.createContext({workspace, KWin, QTimer, callDBus, print: () => {}});
vm.runInContext(fs.readFileSync(scriptFile, "utf8"), context, {filename: scriptFile});

step = "quiet";
fireTimers();

step = "burst";
const editor = windows[0];
editor.caption = "Editor - notes.txt";
editor.captionChanged();
editor.frameGeometry = {x: 300, y: 200, width: 640, height: 480};
editor.frameGeometryChanged();
editor.stackingOrder = 12;
editor.stackingOrderChanged();

step = "burst-timer";
fireTimers();

step = "added";
const newcomer = makeWindow({id: "{new}", caption: "New", resourceClass: "org.example.New",
                             pid: 303, stackingOrder: 13});
windows.push(newcomer);
added(newcomer);
fireTimers();

step = "added-minimised";
newcomer.minimized = true;
newcomer.minimizedChanged();
fireTimers();

step = "desktop";
workspace.currentDesktop = kwin6 ? desktop2 : 2;
workspace.currentDesktopChanged();
fireTimers();

step = "removed";
windows = windows.filter((window) => window !== editor);
removed(editor);
fireTimers();

step = "receiver-gone";
for (const answer of pendingOwnerQuestions.splice(0)) answer(false);
newcomer.caption = "New - changed";
newcomer.captionChanged();
fireTimers();
