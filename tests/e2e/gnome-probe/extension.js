// SPDX-License-Identifier: MIT
// Test only: gives the GNOME test desktop (tests/e2e/drivers/gnome.sh) what
// the shell refuses to ordinary callers: screenshots, the window list, a
// pointer, windows placed, activated and closed. Exported on the session
// bus as org.noctivo.Probe at /org/noctivo/Probe.
//
// It also stands in for the tray host that GNOME lacks without an extension:
// a StatusNotifierWatcher that takes the items' registrations and draws
// nothing, so that the program puts its item on the bus, where the tests
// read it as a tray host would.
'use strict';

const {Clutter, Gio, GLib, Meta, Shell} = imports.gi;
const Main = imports.ui.main;

const IFACE = `<node><interface name="org.noctivo.Probe">
  <method name="Screenshot"><arg type="s" direction="in"/></method>
  <method name="ScreenshotArea"><arg type="s" direction="in"/><arg type="i" direction="in"/><arg type="i" direction="in"/><arg type="i" direction="in"/><arg type="i" direction="in"/></method>
  <method name="State"><arg type="s" direction="out"/></method>
  <method name="Pick"><arg type="i" direction="in"/><arg type="i" direction="in"/><arg type="s" direction="out"/></method>
  <method name="Click"><arg type="i" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="in"/></method>
  <method name="Place"><arg type="u" direction="in"/><arg type="i" direction="in"/><arg type="i" direction="in"/><arg type="i" direction="in"/><arg type="i" direction="in"/></method>
  <method name="Activate"><arg type="u" direction="in"/></method>
  <method name="Fullscreen"><arg type="u" direction="in"/></method>
  <method name="Close"><arg type="u" direction="in"/></method>
  <method name="SetTray"><arg type="b" direction="in"/></method>
</interface></node>`;

const WATCHER_IFACE = `<node><interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
  <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
  <signal name="StatusNotifierHostRegistered"/>
</interface></node>`;

const typeName = t => Object.keys(Meta.WindowType).find(k => Meta.WindowType[k] === t) ?? String(t);

class Probe {
    ScreenshotAsync([path], invocation) {
        const fail = e => invocation.return_error_literal(Gio.DBusError, Gio.DBusError.FAILED, String(e));
        try {
            const stream = Gio.File.new_for_path(path).replace(null, false, Gio.FileCreateFlags.NONE, null);
            new Shell.Screenshot().screenshot(false, stream, (shot, result) => {
                try {
                    shot.screenshot_finish(result);
                    stream.close(null);
                    invocation.return_value(null);
                } catch (e) {
                    fail(e);
                }
            });
        } catch (e) {
            fail(e);
        }
    }

    ScreenshotAreaAsync([path, x, y, width, height], invocation) {
        const fail = e => invocation.return_error_literal(Gio.DBusError, Gio.DBusError.FAILED, String(e));
        try {
            const stream = Gio.File.new_for_path(path).replace(null, false, Gio.FileCreateFlags.NONE, null);
            new Shell.Screenshot().screenshot_area(x, y, width, height, stream, (shot, result) => {
                try {
                    shot.screenshot_area_finish(result);
                    stream.close(null);
                    invocation.return_value(null);
                } catch (e) {
                    fail(e);
                }
            });
        } catch (e) {
            fail(e);
        }
    }

    State() {
        const tab = global.display.get_tab_list(Meta.TabList.NORMAL, null);
        const focus = global.display.focus_window;
        const app = Shell.WindowTracker.get_default().focus_app;
        return JSON.stringify({
            env: {DISPLAY: GLib.getenv('DISPLAY'), WAYLAND_DISPLAY: GLib.getenv('WAYLAND_DISPLAY'),
                XAUTHORITY: GLib.getenv('XAUTHORITY')},
            overview: Main.overview.visible,
            notifications: Main.messageTray.getSources().map(source => source.title),
            focus: focus ? focus.get_title() : null,
            focus_app: app ? app.get_name() : null,
            windows: global.get_window_actors().map(a => a.meta_window).map(w => ({
                id: w.get_id(),
                pid: w.get_pid(),
                title: w.get_title(),
                wm_class: w.get_wm_class(),
                type: typeName(w.get_window_type()),
                x11: w.get_client_type() === Meta.WindowClientType.X11,
                skip_taskbar: w.is_skip_taskbar(),
                has_focus: w.has_focus(),
                fullscreen: w.is_fullscreen(),
                in_tab_list: tab.includes(w),
                above: w.is_above(),
                rect: (r => [r.x, r.y, r.width, r.height])(w.get_frame_rect()),
                client: (r => [r.x, r.y, r.width, r.height])(w.frame_rect_to_client_rect(w.get_frame_rect())),
            })),
        });
    }

    // What a click at x, y lands on: a window's title, or the actor's type.
    Pick(x, y) {
        let actor = global.stage.get_actor_at_pos(Clutter.PickMode.REACTIVE, x, y);
        const first = actor ? actor.constructor.name : 'nothing';
        while (actor && !(actor instanceof Meta.WindowActor))
            actor = actor.get_parent();
        return actor ? `${actor.meta_window.get_title()} (${first})` : first;
    }

    // Moves there, presses and releases BUTTON (1 left, 2 middle, 3 right),
    // a main loop round apart each, as a hand would, and leaves the pointer
    // at the right edge, away from the windows and the hot corner.
    ClickAsync([x, y, button], invocation) {
        const steps = [
            t => this._pointer.notify_absolute_motion(t, x - 10, y - 10),
            t => this._pointer.notify_absolute_motion(t, x, y),
            t => this._pointer.notify_button(t, button, Clutter.ButtonState.PRESSED),
            t => this._pointer.notify_button(t, button, Clutter.ButtonState.RELEASED),
            t => this._pointer.notify_absolute_motion(t, global.stage.width - 1, global.stage.height / 2),
        ];
        GLib.timeout_add(GLib.PRIORITY_DEFAULT, 100, () => {
            steps.shift()(GLib.get_monotonic_time());
            if (steps.length > 0)
                return GLib.SOURCE_CONTINUE;
            invocation.return_value(null);
            return GLib.SOURCE_REMOVE;
        });
    }

    Place(id, x, y, width, height) {
        window(id).move_resize_frame(false, x, y, width, height);
    }

    Activate(id) {
        window(id).activate(global.get_current_time());
    }

    Fullscreen(id) {
        window(id).make_fullscreen();
    }

    Close(id) {
        window(id).delete(global.get_current_time());
    }

    SetTray(on) {
        if (on && !watcher)
            watcher = new Watcher();
        else if (!on && watcher)
            watcher = watcher.destroy();
    }
}

function window(id) {
    const found = global.get_window_actors().map(a => a.meta_window).find(w => w.get_id() === id);
    if (!found)
        throw new Error(`no window ${id}`);
    return found;
}

// The items' registrations: a bus name (the item at /StatusNotifierItem)
// or an object path of the caller, listed as "NAME/PATH". An item goes when
// its owner leaves the bus.
class Watcher {
    constructor() {
        this._items = new Map();
        this._exported = Gio.DBusExportedObject.wrapJSObject(WATCHER_IFACE, this);
        this._exported.export(Gio.DBus.session, '/StatusNotifierWatcher');
        this._owner = Gio.bus_own_name(Gio.BusType.SESSION, 'org.kde.StatusNotifierWatcher',
            Gio.BusNameOwnerFlags.NONE, null, null, null);
    }

    get RegisteredStatusNotifierItems() {
        return [...this._items.keys()];
    }

    get IsStatusNotifierHostRegistered() {
        return true;
    }

    get ProtocolVersion() {
        return 0;
    }

    RegisterStatusNotifierItemAsync([service], invocation) {
        const sender = invocation.get_sender();
        const entry = service.startsWith('/') ? `${sender}${service}` : service;
        if (!this._items.has(entry)) {
            const owner = service.startsWith('/') ? sender : service;
            this._items.set(entry, Gio.bus_watch_name(Gio.BusType.SESSION, owner, Gio.BusNameWatcherFlags.NONE,
                null, () => this._forget(entry)));
            this._exported.emit_signal('StatusNotifierItemRegistered', new GLib.Variant('(s)', [entry]));
            this._changed();
        }
        invocation.return_value(null);
    }

    RegisterStatusNotifierHost(service) {}

    _forget(entry) {
        const watch = this._items.get(entry);
        if (watch === undefined)
            return;
        Gio.bus_unwatch_name(watch);
        this._items.delete(entry);
        this._exported.emit_signal('StatusNotifierItemUnregistered', new GLib.Variant('(s)', [entry]));
        this._changed();
    }

    _changed() {
        this._exported.emit_property_changed('RegisteredStatusNotifierItems',
            new GLib.Variant('as', this.RegisteredStatusNotifierItems));
    }

    destroy() {
        Gio.bus_unown_name(this._owner);
        for (const watch of this._items.values())
            Gio.bus_unwatch_name(watch);
        this._exported.unexport();
        return null;
    }
}

let probe = null;
let watcher = null;
let exported = null;
let owner = 0;

function init() {}

function enable() {
    probe = new Probe();
    const seat = Clutter.get_default_backend().get_default_seat();
    probe._pointer = seat.create_virtual_device(Clutter.InputDeviceType.POINTER_DEVICE);
    exported = Gio.DBusExportedObject.wrapJSObject(IFACE, probe);
    exported.export(Gio.DBus.session, '/org/noctivo/Probe');
    watcher = new Watcher();
    // The shell opens the overview at start; the tests want the desktop.
    if (Main.layoutManager._startingUp) {
        const id = Main.layoutManager.connect('startup-complete', () => {
            Main.layoutManager.disconnect(id);
            Main.overview.hide();
            owner = Gio.bus_own_name(Gio.BusType.SESSION, 'org.noctivo.Probe', Gio.BusNameOwnerFlags.NONE,
                null, null, null);
        });
    } else {
        owner = Gio.bus_own_name(Gio.BusType.SESSION, 'org.noctivo.Probe', Gio.BusNameOwnerFlags.NONE,
            null, null, null);
    }
}

function disable() {
    watcher = watcher?.destroy() ?? null;
    if (owner)
        Gio.bus_unown_name(owner);
    exported?.unexport();
    probe?._pointer?.run_dispose();
    probe = exported = null;
    owner = 0;
}
