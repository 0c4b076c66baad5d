// ZELTRAN as GNOME's live background.
//
// GNOME's shell has no layer shell, so the wallpaper cannot place itself
// below the windows as it does elsewhere. This extension starts one
// `zeltran --wallpaper --output CONNECTOR --shell-window WxH` per monitor,
// at the monitor's physical resolution, as a Wayland client of the shell's
// own (Meta.WaylandClient); each draws its scene into an ordinary window of
// that size. The extension recognises the window (owns_window), keeps it
// out of the window list, Alt-Tab, the dash and the overview's previews
// (hide_from_window_list), on every workspace and out of sight, and shows
// a Clutter.Clone of it over each of that monitor's backgrounds: the
// desktop's and the overview's (every Meta.BackgroundActor the shell makes
// for the desktop's background settings, which include the lock screen's
// blurred one made while the extension is on: there the picture stands
// still, as the shield holds the programs).
//
// Each program's options are --wallpaper's (the gentle pace, --advance
// 300,10) and those of ZELTRAN_WALLPAPER_OPTIONS in the session's
// environment.
//
// Asleep when unseen: the program's standard input is a pipe from here, on
// which the extension writes "hide" when nothing of the monitor's
// background can be seen (a fullscreen or maximized window over it outside
// the overview, the screen shield up: locked or blanked) and "show" when it
// can again; the program then holds as under Pause. The extension stays on
// while the shield is up (the session mode "unlock-dialog", which the shell
// enters even to blank), so that the programs hold there and go on where
// they stood. The pipe's end (the extension disabled, the shell gone) ends
// the program.
//
// A program that ends by itself is started again, at most three times a
// minute; monitors that come and go get or lose theirs, while the others
// keep theirs going; disabling ends them all.
//
// Written for the shell's versions 43 and 44 (imports.*, init()); the
// module style of 45 and later changes only the imports at the top and the
// entry point at the bottom: everything between is one class.
'use strict';

const {Clutter, Gio, GLib, Meta} = imports.gi;
const Background = imports.ui.background;
const Main = imports.ui.main;

const BACKGROUND_SCHEMA = 'org.gnome.desktop.background';
const RESTARTS_PER_MINUTE = 3;
const MINUTE_US = 60 * GLib.USEC_PER_SEC;

// The program: beside this extension in the same installation
// (PREFIX/share/gnome-shell/extensions/UUID -> PREFIX/bin/zeltran), else
// the first on PATH.
function findProgram(extensionPath) {
    const beside = GLib.build_filenamev([extensionPath, '..', '..', '..', '..', 'bin', 'zeltran']);
    if (GLib.file_test(beside, GLib.FileTest.IS_EXECUTABLE))
        return Gio.File.new_for_path(beside).get_path();
    return GLib.find_program_in_path('zeltran');
}

// Options for every monitor's program from the session's environment
// (ZELTRAN_WALLPAPER_OPTIONS="--pace original --advance 60", say).
function extraOptions() {
    const text = GLib.getenv('ZELTRAN_WALLPAPER_OPTIONS');
    if (!text)
        return [];
    try {
        return GLib.shell_parse_argv(text)[1];
    } catch (error) {
        log(`ZELTRAN: ZELTRAN_WALLPAPER_OPTIONS is not a list of options: ${error.message}`);
        return [];
    }
}

// The monitors as the shell lays them out, each with its connector's name
// and its physical size in pixels, from mutter's display configuration.
async function readMonitors() {
    const reply = await Gio.DBus.session.call('org.gnome.Mutter.DisplayConfig',
        '/org/gnome/Mutter/DisplayConfig', 'org.gnome.Mutter.DisplayConfig', 'GetCurrentState',
        null, null, Gio.DBusCallFlags.NONE, -1, null);
    const [, monitors, logicalMonitors] = reply.recursiveUnpack();
    const modes = new Map();
    for (const [[connector], monitorModes] of monitors) {
        const current = monitorModes.find(mode => mode[6]['is-current']);
        if (current)
            modes.set(connector, {width: current[1], height: current[2]});
    }
    const found = [];
    for (const layout of Main.layoutManager.monitors) {
        const logical = logicalMonitors.find(([x, y]) => x === layout.x && y === layout.y);
        if (!logical)
            continue;
        const [, , , transform, , specs] = logical;
        const connector = specs[0][0];
        const mode = modes.get(connector);
        if (!mode)
            continue;
        // Turned a quarter (transforms 1, 3, 5, 7): the sides swap.
        const turned = transform % 2 === 1;
        found.push({
            index: layout.index,
            connector,
            width: turned ? mode.height : mode.width,
            height: turned ? mode.width : mode.height,
        });
    }
    return found;
}

// One monitor's program, started again when it ends by itself.
class MonitorProgram {
    constructor(program, monitor, onWindow) {
        this._program = program;
        this.monitor = monitor;
        this._onWindow = onWindow;  // its window's actor came or went
        this._restarts = [];
        this._seen = true;
        this._ended = false;
        this._start();
    }

    get size() {
        return `${this.monitor.width}x${this.monitor.height}`;
    }

    // Its window's actor, once it has one.
    get actor() {
        return this._actor ?? null;
    }

    // Takes `window` if it is this program's; returns whether it was.
    adopt(window) {
        if (!this._client || !this._client.owns_window(window))
            return false;
        this._client.hide_from_window_list(window);
        window.stick();
        window.lower();
        const actor = window.get_compositor_private();
        this._window = window;
        this._actor = actor;
        // Out of sight, for good: the clones show it. (A clone paints its
        // source even while the source is hidden.)
        actor.hide();
        this._visibleId = actor.connect('notify::visible', () => {
            if (actor.visible)
                actor.hide();
        });
        this._unmanagedId = window.connect('unmanaged', () => this._forgetWindow());
        // A new window may have taken the keyboard from the user's.
        if (window.has_focus())
            global.display.focus_default_window(global.get_current_time());
        this._onWindow();
        return true;
    }

    owns(window) {
        return window === this._window;
    }

    // Says whether the background can be seen, when that changes.
    setSeen(seen) {
        if (seen === this._seen)
            return;
        this._seen = seen;
        this._tell();
    }

    end() {
        this._ended = true;
        if (this._restartId) {
            GLib.source_remove(this._restartId);
            this._restartId = 0;
        }
        this._forgetWindow();
        if (this._process)
            this._process.send_signal(15);  // SIGTERM
        this._closeInput();
    }

    _start() {
        const launcher = new Gio.SubprocessLauncher({flags: Gio.SubprocessFlags.STDIN_PIPE});
        this._client = Meta.WaylandClient.new(launcher);
        const argv = [this._program, '--wallpaper', ...extraOptions(), '--output',
            this.monitor.connector, '--shell-window', this.size];
        try {
            this._process = this._client.spawnv(global.display, argv);
        } catch (error) {
            logError(error, `ZELTRAN: cannot start ${argv.join(' ')}`);
            this._process = null;
            this._planRestart();
            return;
        }
        this._input = this._process.get_stdin_pipe();
        if (!this._seen)
            this._tell();
        const process = this._process;
        process.wait_async(null, () => {
            if (process !== this._process)
                return;
            this._process = null;
            this._client = null;
            this._closeInput();
            this._forgetWindow();
            if (!this._ended)
                this._planRestart();
        });
    }

    _planRestart() {
        const now = GLib.get_monotonic_time();
        this._restarts = this._restarts.filter(time => now - time < MINUTE_US);
        let delayMs = 0;
        if (this._restarts.length >= RESTARTS_PER_MINUTE)
            delayMs = Math.ceil((this._restarts[0] + MINUTE_US - now) / 1000);
        log(`ZELTRAN: the wallpaper of ${this.monitor.connector} ended; ` +
            `starting it again${delayMs > 0 ? ` in ${Math.ceil(delayMs / 1000)} s` : ''}`);
        this._restartId = GLib.timeout_add(GLib.PRIORITY_DEFAULT, delayMs, () => {
            this._restartId = 0;
            this._restarts.push(GLib.get_monotonic_time());
            this._start();
            return GLib.SOURCE_REMOVE;
        });
    }

    _tell() {
        if (!this._input)
            return;
        try {
            this._input.write_all(this._seen ? 'show\n' : 'hide\n', null);
        } catch (error) {
            // The program has ended: its restart will be told.
        }
    }

    _closeInput() {
        if (!this._input)
            return;
        try {
            this._input.close(null);
        } catch (error) {
        }
        this._input = null;
    }

    _forgetWindow() {
        if (!this._window)
            return;
        this._actor.disconnect(this._visibleId);
        this._window.disconnect(this._unmanagedId);
        this._window = null;
        this._actor = null;
        this._onWindow();
    }
}

class ZeltranBackgrounds {
    constructor(extensionPath) {
        this._path = extensionPath;
    }

    enable() {
        this._program = findProgram(this._path);
        if (!this._program) {
            log('ZELTRAN: no zeltran program beside the extension or on PATH');
            return;
        }
        this._programs = new Map();  // connector -> MonitorProgram
        this._clones = new Set();    // the clones over the backgrounds
        this._signals = [];
        this._enabled = true;

        // Every background made from now on, and every one already there.
        const self = this;
        this._createBackgroundActor = Background.BackgroundManager.prototype._createBackgroundActor;
        const original = this._createBackgroundActor;
        Background.BackgroundManager.prototype._createBackgroundActor = function () {
            const actor = original.call(this);
            if (this._settingsSchema === BACKGROUND_SCHEMA)
                self._decorate(actor);
            return actor;
        };
        this._decorateExisting(global.stage);

        this._connect(global.display, 'window-created', (display, window) => this._adopt(window));
        this._connect(Main.layoutManager, 'monitors-changed', () => this._followMonitors());
        for (const name of ['in-fullscreen-changed', 'restacked', 'window-entered-monitor',
            'window-left-monitor'])
            this._connect(global.display, name, () => this._updateSeen());
        this._connect(global.workspace_manager, 'active-workspace-changed',
            () => this._updateSeen());
        this._connect(global.window_manager, 'size-changed', () => this._updateSeen());
        this._connect(Main.overview, 'showing', () => this._updateSeen());
        this._connect(Main.overview, 'hidden', () => this._updateSeen());
        if (Main.screenShield)
            this._connect(Main.screenShield, 'active-changed', () => this._updateSeen());

        // The monitors, as soon as mutter tells them (at the shell's start
        // the extension may be enabled before mutter's name is on the bus).
        this._displayConfigWatch = Gio.bus_watch_name(Gio.BusType.SESSION,
            'org.gnome.Mutter.DisplayConfig', Gio.BusNameWatcherFlags.NONE,
            () => this._followMonitors(), null);
    }

    disable() {
        if (!this._enabled)
            return;
        this._enabled = false;
        Background.BackgroundManager.prototype._createBackgroundActor = this._createBackgroundActor;
        Gio.bus_unwatch_name(this._displayConfigWatch);
        for (const [object, id] of this._signals)
            object.disconnect(id);
        this._signals = [];
        for (const program of this._programs.values())
            program.end();
        this._programs.clear();
        for (const clone of this._clones)
            clone.destroy();
        this._clones.clear();
    }

    _connect(object, signal, handler) {
        this._signals.push([object, object.connect(signal, handler)]);
    }

    async _followMonitors() {
        let monitors;
        try {
            monitors = await readMonitors();
        } catch (error) {
            logError(error, 'ZELTRAN: cannot read the monitors');
            return;
        }
        if (!this._enabled)
            return;
        // A monitor gone, or of another size, loses its program; one that
        // only moved or changed its place in the list keeps it.
        for (const [connector, program] of this._programs) {
            const now = monitors.find(monitor => monitor.connector === connector);
            if (!now || now.width !== program.monitor.width ||
                now.height !== program.monitor.height) {
                program.end();
                this._programs.delete(connector);
            } else {
                program.monitor = now;
            }
        }
        for (const monitor of monitors) {
            if (this._programs.has(monitor.connector))
                continue;
            const program = new MonitorProgram(this._program, monitor, () => this._showWindows());
            this._programs.set(monitor.connector, program);
        }
        this._showWindows();
        this._updateSeen();
    }

    _adopt(window) {
        for (const program of this._programs.values()) {
            if (program.adopt(window))
                return;
        }
    }

    _ours(window) {
        for (const program of this._programs.values()) {
            if (program.owns(window))
                return true;
        }
        return false;
    }

    // A clone over `actor` (a Meta.BackgroundActor), filling it, showing the
    // window of its monitor's program.
    _decorate(actor) {
        const clone = new Clutter.Clone({source: this._windowActor(actor.monitor)});
        clone.add_constraint(new Clutter.BindConstraint({
            source: actor, coordinate: Clutter.BindCoordinate.SIZE,
        }));
        clone.monitor = actor.monitor;
        actor.add_child(clone);
        this._clones.add(clone);
        clone.connect('destroy', () => this._clones.delete(clone));
    }

    _decorateExisting(actor) {
        if (actor instanceof Meta.BackgroundActor) {
            // Not the lock screen's there already (of settings unknown
            // here), nor the plain colour below everything.
            if (!Main.layoutManager.screenShieldGroup.contains(actor) &&
                !(actor instanceof Background.SystemBackground))
                this._decorate(actor);
            return;
        }
        for (const child of actor.get_children())
            this._decorateExisting(child);
    }

    _windowActor(index) {
        for (const program of this._programs?.values() ?? []) {
            if (program.monitor.index === index && program.actor)
                return program.actor;
        }
        return null;
    }

    // Each clone showing the window of its monitor's program, or nothing.
    _showWindows() {
        for (const clone of this._clones)
            clone.source = this._windowActor(clone.monitor);
    }

    // Whether anything of each monitor's background can be seen.
    _updateSeen() {
        if (!this._enabled)
            return;
        const shielded = Main.screenShield?.active ?? false;
        const overview = Main.overview.visible;
        const windows = global.workspace_manager.get_active_workspace().list_windows();
        for (const program of this._programs.values()) {
            const index = program.monitor.index;
            // Monitors changed, and this program's not yet followed them.
            if (index >= global.display.get_n_monitors())
                continue;
            let hidden = shielded;
            if (!hidden && !overview) {
                hidden = global.display.get_monitor_in_fullscreen(index) ||
                    windows.some(window => window.get_monitor() === index &&
                        !window.minimized && window.showing_on_its_workspace() &&
                        window.get_maximized() === Meta.MaximizeFlags.BOTH &&
                        !this._ours(window));
            }
            program.setSeen(!hidden);
        }
    }
}

function init(meta) {
    return new ZeltranBackgrounds(meta.path);
}
