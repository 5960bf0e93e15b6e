// Test only: gives the GNOME check what the shell refuses to ordinary
// callers. Exported on the session bus as org.noctivo.Probe at /org/noctivo/Probe.
'use strict';

const {Clutter, Gio, GLib, Meta, Shell} = imports.gi;
const Main = imports.ui.main;

const IFACE = `<node><interface name="org.noctivo.Probe">
  <method name="Screenshot"><arg type="s" direction="in"/></method>
  <method name="State"><arg type="s" direction="out"/></method>
  <method name="OverviewTitles"><arg type="as" direction="out"/></method>
  <method name="Pick"><arg type="i" direction="in"/><arg type="i" direction="in"/><arg type="s" direction="out"/></method>
  <method name="Click"><arg type="i" direction="in"/><arg type="i" direction="in"/></method>
</interface></node>`;

const typeName = t => Object.keys(Meta.WindowType).find(k => Meta.WindowType[k] === t) ?? String(t);

function previews(actor, found) {
    if (actor.metaWindow instanceof Meta.Window)
        found.push(actor.metaWindow.get_title());
    for (const child of actor.get_children())
        previews(child, found);
    return found;
}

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
                title: w.get_title(),
                wm_class: w.get_wm_class(),
                type: typeName(w.get_window_type()),
                x11: w.get_client_type() === Meta.WindowClientType.X11,
                skip_taskbar: w.is_skip_taskbar(),
                has_focus: w.has_focus(),
                in_tab_list: tab.includes(w),
                above: w.is_above(),
                rect: (r => [r.x, r.y, r.width, r.height])(w.get_frame_rect()),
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

    // Opens the overview, names the windows it shows, and closes it again.
    OverviewTitlesAsync(params, invocation) {
        const id = Main.overview.connect('shown', () => {
            Main.overview.disconnect(id);
            const titles = previews(Main.overview._overview, []);
            const hidden = Main.overview.connect('hidden', () => {
                Main.overview.disconnect(hidden);
                invocation.return_value(new GLib.Variant('(as)', [titles]));
            });
            Main.overview.hide();
        });
        Main.overview.show();
    }

    // Moves there, presses and releases the left button, a main loop
    // round apart each, as a hand would.
    ClickAsync([x, y], invocation) {
        const steps = [
            t => this._pointer.notify_absolute_motion(t, x - 10, y - 10),
            t => this._pointer.notify_absolute_motion(t, x, y),
            t => this._pointer.notify_button(t, Clutter.BUTTON_PRIMARY, Clutter.ButtonState.PRESSED),
            t => this._pointer.notify_button(t, Clutter.BUTTON_PRIMARY, Clutter.ButtonState.RELEASED),
        ];
        GLib.timeout_add(GLib.PRIORITY_DEFAULT, 100, () => {
            steps.shift()(GLib.get_monotonic_time());
            if (steps.length > 0)
                return GLib.SOURCE_CONTINUE;
            invocation.return_value(null);
            return GLib.SOURCE_REMOVE;
        });
    }
}

let probe = null;
let exported = null;
let owner = 0;

function init() {}

function enable() {
    probe = new Probe();
    const seat = Clutter.get_default_backend().get_default_seat();
    probe._pointer = seat.create_virtual_device(Clutter.InputDeviceType.POINTER_DEVICE);
    exported = Gio.DBusExportedObject.wrapJSObject(IFACE, probe);
    exported.export(Gio.DBus.session, '/org/noctivo/Probe');
    // The shell opens the overview at start; the check wants the desktop.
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
    if (owner)
        Gio.bus_unown_name(owner);
    exported?.unexport();
    probe?._pointer?.run_dispose();
    probe = exported = null;
    owner = 0;
}
