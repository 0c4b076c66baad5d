#!/usr/bin/python3
"""A real desktop shell for the tests, and what they ask of it.

    desktop_session.py gnome FOLDER [--monitor WxH]... [--env NAME=VALUE]... [--shim PATH]
                          [--shield]
    desktop_session.py kwin FOLDER [--size WxH] [--outputs N]
        Runs the shell headless in FOLDER (its runtime folder and home) until
        SIGTERM or SIGINT, then ends it and everything it started. Once it
        is ready, FOLDER/session.env holds what a client needs, a line each
        (XDG_RUNTIME_DIR, WAYLAND_DISPLAY, DBUS_SESSION_BUS_ADDRESS, HOME).
        --env adds to the shell's environment (and so its clients'); --shim
        is desktop_session_shim.cpp's library, preloaded into GNOME's shell;
        --shield gives GNOME's shell its screen shield (lock and blank).

    desktop_session.py run FOLDER COMMAND...
        Runs COMMAND as a client of the session; its exit code is ours.
    desktop_session.py shot FOLDER OUT.png [--output NAME]
        A screenshot as the shell composes it: on GNOME the whole stage
        (every monitor, side by side), on KWin one output's, as RGB PNG.
    desktop_session.py windows FOLDER
        GNOME: the windows the shell tracks, one a line (their app's id,
        title and wm class), as its window list, the dash and Alt-Tab see
        them.
    desktop_session.py monitors FOLDER CONNECTOR...
        GNOME: only the monitors named on, side by side in that order, each
        at its preferred mode (mutter's temporary configuration).
    desktop_session.py shield FOLDER on|off
        GNOME, started with --shield: raises the screen shield (blank, not
        locked) or takes it away, and returns once the shell says it has.
    desktop_session.py units
        Answers for systemd's manager on GNOME's session bus (see below),
        which starts it.

Run as root, the shell, its buses and every client run as the owner of
FOLDER (nobody, in the tests), as a shell refuses root. GNOME's shell takes
an empty /run/systemd/seats (containers have one) as the sign of logind and
then fails without it: it runs in a private mount namespace with a tmpfs
over /run/systemd, beside a system bus of its own, and its overview (where
it starts) is turned off before it counts as ready. KWin runs from a plain
copy of its binary, without the file capability the installed one carries,
which an ordinary user may not execute; its screenshots need no permission
(KWIN_SCREENSHOT_NO_PERMISSION_CHECKS). Screenshots on GNOME come through
org.gnome.Shell.Screenshot, which answers the owner of org.gnome.Screenshot;
its window list through org.gnome.Shell.Introspect, which answers the
portal's name. The shell has a screen shield only where it finds logind's
folder of seats and GDM on the system bus: with --shield the tmpfs gets an
empty seats folder, and the harness answers GDM's version on its bus.

GNOME's shell 43 starts ibus-daemon itself at start-up (installed or not,
whatever the input sources), unless it runs as a unit of the session's
systemd and the input method is a unit too. It forks for that with a
JavaScript function to run in the child, and now and then the child waits
for ever on the type system's lock, which one of the shell's worker
threads held at the fork, and the shell with it (reading the child's
status). The test session is such a session, as far as the shell asks:
the shim says the shell is a unit, and a stand-in for systemd's manager on
the session bus, started before the shell, says that the input method's
unit is there (and that no other is). The shell then never forks for it.

"""

import ctypes
import os
import shutil
import signal
import struct
import subprocess
import sys
import threading
import time
import zlib

from gi.repository import Gio, GLib

PR_SET_PDEATHSIG = 1
INPUT_METHOD_UNIT = "org.freedesktop.IBus.session.GNOME.service"
SERVICE_MANAGER = "org.freedesktop.systemd1"
SERVICE_MANAGER_INTERFACE = f"""<node>
  <interface name="{SERVICE_MANAGER}.Manager">
    <method name="GetUnit">
      <arg type="s" name="name" direction="in"/>
      <arg type="o" name="unit" direction="out"/>
    </method>
  </interface>
</node>"""
READY_TIMEOUT_S = 60
SESSION_FILE = "session.env"


def owner_of(folder):
    status = os.stat(folder)
    return status.st_uid, status.st_gid


def drop_to_owner(folder):
    """Takes the identity of FOLDER's owner, when root."""
    uid, gid = owner_of(folder)
    if os.geteuid() == 0 and uid != 0:
        os.setgroups([])
        os.setgid(gid)
        os.setuid(uid)


def become(folder):
    """As drop_to_owner, and dies with the parent."""
    drop_to_owner(folder)
    # Set after the change of identity, which clears it.
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


def base_environment(folder):
    return {
        "PATH": "/usr/bin:/bin",
        "HOME": folder,
        "XDG_RUNTIME_DIR": folder,
        "XDG_CONFIG_HOME": os.path.join(folder, ".config"),
        "XDG_DATA_HOME": os.path.join(folder, ".local", "share"),
        "LANG": "C.UTF-8",
    }


def read_session(folder):
    environment = base_environment(folder)
    with open(os.path.join(folder, SESSION_FILE)) as lines:
        for line in lines:
            key, _, value = line.rstrip("\n").partition("=")
            environment[key] = value
    return environment


def write_session(folder, entries):
    path = os.path.join(folder, SESSION_FILE)
    with open(path + ".new", "w") as out:
        for key, value in entries.items():
            out.write(f"{key}={value}\n")
    os.rename(path + ".new", path)  # whole, or not at all


def connect(address):
    flags = (Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
             | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION)
    return Gio.DBusConnection.new_for_address_sync(address, flags, None, None)


def call(bus, name, path, interface, method, arguments=None, reply=None):
    return bus.call_sync(name, path, interface, method, arguments,
                         GLib.VariantType(reply) if reply else None,
                         Gio.DBusCallFlags.NONE, -1, None).unpack()


def has_owner(bus, name):
    return call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                "NameHasOwner", GLib.Variant("(s)", (name,)), "(b)")[0]


def own(bus, name):
    # DBUS_NAME_FLAG_DO_NOT_QUEUE; 1: we are its primary owner.
    result = call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                  "RequestName", GLib.Variant("(su)", (name, 4)), "(u)")[0]
    if result != 1:
        raise RuntimeError(f"cannot own {name}")


def wait_for(condition, what, session=None, timeout_s=READY_TIMEOUT_S):
    """Until CONDITION holds; a SESSION that ends first is an error at once."""
    deadline = time.monotonic() + timeout_s
    while True:
        try:
            if condition():
                return
        except GLib.Error:
            pass  # not there yet
        if session and session.ended():
            raise RuntimeError(f"{what}: the session ended first")
        if time.monotonic() >= deadline:
            raise RuntimeError(f"{what}: not within {timeout_s} s")
        time.sleep(0.02)


def write_png(path, width, height, rgb):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    stride = width * 3
    rows = b"".join(b"\0" + rgb[y * stride:(y + 1) * stride] for y in range(height))
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n")
        out.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)))
        out.write(chunk(b"IDAT", zlib.compress(rows, 1)))
        out.write(chunk(b"IEND", b""))


class Session:
    """The shell's processes, ended together."""

    def __init__(self, folder):
        self.folder = folder
        for stale in (SESSION_FILE, "session-bus"):  # from a session before
            try:
                os.remove(os.path.join(folder, stale))
            except FileNotFoundError:
                pass
        self.groups = []  # process groups, the shell's last
        self.stopping = False
        for number in (signal.SIGTERM, signal.SIGINT):
            signal.signal(number, self.stop)

    def start(self, argv, environment, log):
        with open(os.path.join(self.folder, log), "wb") as out:
            process = subprocess.Popen(argv, env=environment, stdin=subprocess.DEVNULL,
                                       stdout=out, stderr=subprocess.STDOUT,
                                       preexec_fn=lambda: become(self.folder),
                                       start_new_session=True, cwd=self.folder)
        self.groups.append(process)
        return process

    def stop(self, *_):
        self.stopping = True

    def ended(self):
        """Whether one of the processes has ended by itself (said on stderr)."""
        for process in self.groups:
            if process.poll() is not None:
                print(f"desktop_session.py: {process.args[0]} ended with {process.returncode}",
                      file=sys.stderr)
                return True
        return False

    def watch(self):
        """Until a signal, or until one of the processes ends by itself."""
        while not self.stopping and not self.ended():
            time.sleep(0.05)

    def end(self):
        for process in reversed(self.groups):
            for number, patience_s in ((signal.SIGTERM, 10), (signal.SIGKILL, 5)):
                try:
                    os.killpg(process.pid, number)
                except ProcessLookupError:
                    break
                try:
                    process.wait(patience_s)
                except subprocess.TimeoutExpired:
                    continue
                # What else the group held (a bus the shell started).
                try:
                    os.killpg(process.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
                break


DISPLAY_MANAGER = Gio.DBusNodeInfo.new_for_xml(
    "<node><interface name='org.gnome.DisplayManager.Manager'>"
    "<property name='Version' type='s' access='read'/></interface></node>").interfaces[0]


def answer_as_display_manager(address):
    """GDM's version on the system bus at ADDRESS, from a thread of its own."""
    context = GLib.MainContext.new()
    context.push_thread_default()
    bus = connect(address)
    bus.register_object("/org/gnome/DisplayManager/Manager", DISPLAY_MANAGER, None,
                        lambda *_: GLib.Variant("s", "43.0"), None)
    context.pop_thread_default()
    own(bus, "org.gnome.DisplayManager")

    def serve(bus):  # kept while it serves: its end would give up the name
        while not bus.is_closed():
            context.iteration(True)

    threading.Thread(target=serve, args=(bus,), daemon=True).start()


SYSTEM_BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path={socket}</listen>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
"""


def install_service_manager(folder, harness):
    """The stand-in for systemd's manager, as a service of the session bus
    (which looks in $XDG_DATA_HOME/dbus-1/services), from HARNESS (this
    file, copied where the session's owner can read it)."""
    services = os.path.join(folder, ".local", "share", "dbus-1", "services")
    os.makedirs(services, exist_ok=True)
    with open(os.path.join(services, SERVICE_MANAGER + ".service"), "w") as out:
        out.write(f"[D-BUS Service]\nName={SERVICE_MANAGER}\n"
                  f"Exec={sys.executable} {harness} units\n")


def serve_units():
    """Answers GetUnit until the session's bus goes (and with it this)."""
    bus = Gio.bus_get_sync(Gio.BusType.STARTER, None)
    interface = Gio.DBusNodeInfo.new_for_xml(SERVICE_MANAGER_INTERFACE).interfaces[0]

    def answer(_bus, _sender, _path, _interface, _method, arguments, invocation):
        unit = arguments.unpack()[0]
        if unit == INPUT_METHOD_UNIT:
            escaped = "".join(c if c.isalnum() else f"_{ord(c):02x}" for c in unit)
            invocation.return_value(
                GLib.Variant("(o)", (f"/org/freedesktop/systemd1/unit/{escaped}",)))
        else:
            invocation.return_dbus_error(f"{SERVICE_MANAGER}.NoSuchUnit",
                                         f"Unit {unit} not loaded.")

    bus.register_object("/org/freedesktop/systemd1", interface, answer, None, None)
    own(bus, SERVICE_MANAGER)
    GLib.MainLoop().run()


def run_gnome(folder, monitors, extra_environment, shim, shield):
    if os.path.isdir("/run/systemd"):
        subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=755", "tmpfs", "/run/systemd"],
                       check=True)
        if shield:
            os.mkdir("/run/systemd/seats")
    elif shield:
        raise RuntimeError("no /run/systemd to lay the folder of seats in")
    harness = os.path.join(folder, "desktop_session.py")
    if shim:
        shutil.copy(__file__, harness)
    # The session's buses answer their owner alone: we are that owner.
    drop_to_owner(folder)
    session = Session(folder)
    # Without GDM there is no lock screen, which the shell says once per
    # user in a notification over the first monitor: said already.
    shell_data = os.path.join(folder, ".local", "share", "gnome-shell")
    os.makedirs(shell_data, exist_ok=True)
    open(os.path.join(shell_data, "lock-warning-shown"), "w").close()
    if shim:
        install_service_manager(folder, harness)
    environment = base_environment(folder)
    for entry in extra_environment:
        key, _, value = entry.partition("=")
        environment[key] = value
    system_socket = os.path.join(folder, "system_bus")
    config = os.path.join(folder, "system-bus.conf")
    with open(config, "w") as out:
        out.write(SYSTEM_BUS_CONFIG.format(socket=system_socket))
    session.start(["dbus-daemon", "--nofork", "--config-file=" + config], environment,
                  "system-bus.log")
    environment["DBUS_SYSTEM_BUS_ADDRESS"] = "unix:path=" + system_socket
    wait_for(lambda: os.path.exists(system_socket), "the system bus", session)
    if shield:
        answer_as_display_manager(environment["DBUS_SYSTEM_BUS_ADDRESS"])

    address_file = os.path.join(folder, "session-bus")
    shell = ["gnome-shell", "--headless", "--wayland", "--no-x11", "--wayland-display",
             "wayland-0"]
    for monitor in monitors:
        shell += ["--virtual-monitor", monitor]
    script = 'printf %s "$DBUS_SESSION_BUS_ADDRESS" > "$0.new" && mv "$0.new" "$0" && '
    if shim:
        # The stand-in owns its name before the shell asks, as the shell's
        # question starts no service.
        script += (f'gdbus wait --session --activate {SERVICE_MANAGER} '
                   f'--timeout {READY_TIMEOUT_S} {SERVICE_MANAGER} && LD_PRELOAD="{shim}" ')
    script += 'exec "$@"'
    session.start(["dbus-run-session", "--", "sh", "-c", script, address_file] + shell,
                  environment, "shell.log")

    try:
        wait_for(lambda: os.path.exists(address_file), "the session bus", session)
        with open(address_file) as text:
            address = text.read()
        bus = connect(address)
        properties = ("org.gnome.Shell", "/org/gnome/Shell", "org.freedesktop.DBus.Properties")

        def overview():
            return call(bus, *properties, "Get",
                        GLib.Variant("(ss)", ("org.gnome.Shell", "OverviewActive")), "(v)")[0]

        # The shell is up once it shows the overview it starts in; then off.
        wait_for(lambda: has_owner(bus, "org.gnome.Shell") and overview(), "the shell", session)
        call(bus, *properties, "Set",
             GLib.Variant("(ssv)", ("org.gnome.Shell", "OverviewActive",
                                    GLib.Variant("b", False))))
        wait_for(lambda: not overview(), "the overview's end", session)
        bus.close_sync(None)
        write_session(folder, {"WAYLAND_DISPLAY": "wayland-0",
                               "DBUS_SESSION_BUS_ADDRESS": address,
                               "DBUS_SYSTEM_BUS_ADDRESS": environment["DBUS_SYSTEM_BUS_ADDRESS"]})
        session.watch()
    finally:
        session.end()


def run_kwin(folder, size, outputs):
    drop_to_owner(folder)  # the session's bus answers its owner alone
    session = Session(folder)
    binary = os.path.join(folder, "kwin_wayland")
    shutil.copy("/usr/bin/kwin_wayland", binary)  # without its file capability
    environment = base_environment(folder)
    environment["KWIN_SCREENSHOT_NO_PERMISSION_CHECKS"] = "1"
    width, height = size.split("x")
    address_file = os.path.join(folder, "session-bus")
    script = 'printf %s "$DBUS_SESSION_BUS_ADDRESS" > "$0.new" && mv "$0.new" "$0" && exec "$@"'
    shell = [binary, "--virtual", "--width", width, "--height", height, "--output-count",
             str(outputs), "--socket", "wayland-0", "--no-lockscreen", "--no-global-shortcuts",
             "--no-kactivities"]
    session.start(["dbus-run-session", "--", "sh", "-c", script, address_file] + shell,
                  environment, "shell.log")
    try:
        wait_for(lambda: os.path.exists(address_file), "the session bus", session)
        with open(address_file) as text:
            address = text.read()
        bus = connect(address)
        wait_for(lambda: has_owner(bus, "org.kde.KWin")
                 and os.path.exists(os.path.join(folder, "wayland-0")), "KWin", session)
        bus.close_sync(None)
        write_session(folder, {"WAYLAND_DISPLAY": "wayland-0",
                               "DBUS_SESSION_BUS_ADDRESS": address})
        session.watch()
    finally:
        session.end()


def shot(folder, out, output):
    environment = read_session(folder)
    bus = connect(environment["DBUS_SESSION_BUS_ADDRESS"])
    if has_owner(bus, "org.gnome.Shell"):
        own(bus, "org.gnome.Screenshot")
        written = os.path.join(folder, "shot.png")
        ok, _ = call(bus, "org.gnome.Shell.Screenshot", "/org/gnome/Shell/Screenshot",
                     "org.gnome.Shell.Screenshot", "Screenshot",
                     GLib.Variant("(bbs)", (False, False, written)), "(bs)")
        if not ok:
            raise RuntimeError("the shell took no screenshot")
        shutil.move(written, out)
        return
    read_end, write_end = os.pipe()
    fds = Gio.UnixFDList.new_from_array([write_end])
    if output:
        method, arguments = "CaptureScreen", GLib.Variant("(sa{sv}h)", (output, {}, 0))
    else:
        method, arguments = "CaptureWorkspace", GLib.Variant("(a{sv}h)", ({}, 0))
    reply, _ = bus.call_with_unix_fd_list_sync(
        "org.kde.KWin", "/org/kde/KWin/ScreenShot2", "org.kde.KWin.ScreenShot2", method,
        arguments, GLib.VariantType("(a{sv})"), Gio.DBusCallFlags.NONE, -1, fds, None)
    os.close(write_end)  # (the list keeps its own copy until it goes)
    del fds
    meta = reply.unpack()[0]
    data = bytearray()
    with os.fdopen(read_end, "rb") as pipe:
        while chunk := pipe.read(1 << 20):
            data += chunk
    width, height, stride = meta["width"], meta["height"], meta["stride"]
    # QImage's 32-bit formats: B, G, R, A in memory.
    rgb = bytearray(width * height * 3)
    for y in range(height):
        row = data[y * stride:y * stride + width * 4]
        line = memoryview(rgb)[y * width * 3:(y + 1) * width * 3]
        line[0::3] = row[2::4]
        line[1::3] = row[1::4]
        line[2::3] = row[0::4]
    write_png(out, width, height, bytes(rgb))


def windows(folder):
    environment = read_session(folder)
    bus = connect(environment["DBUS_SESSION_BUS_ADDRESS"])
    own(bus, "org.freedesktop.impl.portal.desktop.gnome")
    found = call(bus, "org.gnome.Shell.Introspect", "/org/gnome/Shell/Introspect",
                 "org.gnome.Shell.Introspect", "GetWindows", None, "(a{ta{sv}})")[0]
    for properties in found.values():
        print(properties.get("app-id", ""), properties.get("title", ""),
              properties.get("wm-class", ""), sep="\t")


DISPLAY_CONFIG = ("org.gnome.Mutter.DisplayConfig", "/org/gnome/Mutter/DisplayConfig",
                  "org.gnome.Mutter.DisplayConfig")


def monitors(folder, connectors):
    environment = read_session(folder)
    bus = connect(environment["DBUS_SESSION_BUS_ADDRESS"])
    serial, found, _, _ = call(bus, *DISPLAY_CONFIG, "GetCurrentState", None,
                               "(ua((ssss)a(siiddada{sv})a{sv})a(iiduba(ssss)a{sv})a{sv})")
    preferred = {}
    for (connector, *_), modes, _ in found:
        preferred[connector] = next((mode for mode in modes if mode[6].get("is-preferred")),
                                    modes[0])
    logical, x = [], 0
    for connector in connectors:
        mode_id, width = preferred[connector][:2]
        logical.append((x, 0, 1.0, 0, x == 0, [(connector, mode_id, {})]))
        x += width
    # Method 1: temporary, not written to monitors.xml.
    call(bus, *DISPLAY_CONFIG, "ApplyMonitorsConfig",
         GLib.Variant("(uua(iiduba(ssa{sv}))a{sv})", (serial, 1, logical, {})))


def shield(folder, up):
    environment = read_session(folder)
    bus = connect(environment["DBUS_SESSION_BUS_ADDRESS"])
    screen_saver = ("org.gnome.Shell.ScreenShield", "/org/gnome/ScreenSaver",
                    "org.gnome.ScreenSaver")
    call(bus, *screen_saver, "SetActive", GLib.Variant("(b)", (up,)))
    wait_for(lambda: call(bus, *screen_saver, "GetActive", None, "(b)")[0] == up,
             "the screen shield " + ("up" if up else "gone"), timeout_s=20)


def main(argv):
    if argv[1:] == ["units"]:
        serve_units()
        return
    if len(argv) < 3:
        sys.exit(__doc__)
    command, folder = argv[1], os.path.abspath(argv[2])
    rest = argv[3:]

    def values(flag):
        return [rest[i + 1] for i in range(len(rest) - 1) if rest[i] == flag]

    if command == "gnome":
        if "--inside" not in rest:
            # The namespace first (as root; else as our own root in a user
            # namespace), then this again inside it.
            namespace = ["unshare", "--mount", "--propagation", "private"]
            if os.geteuid() != 0:
                namespace[1:1] = ["--user", "--map-current-user"]
            os.execvp("unshare", namespace + ["--", sys.executable, argv[0]] + argv[1:]
                      + ["--inside"])
        shim = values("--shim")
        run_gnome(folder, values("--monitor") or ["1920x1080"], values("--env"),
                  shim[0] if shim else None, "--shield" in rest)
    elif command == "kwin":
        run_kwin(folder, (values("--size") or ["1920x1080"])[0],
                 int((values("--outputs") or ["1"])[0]))
    elif command == "run":
        environment = read_session(folder)
        become(folder)
        os.execvpe(rest[0], rest, environment)
    elif command in ("monitors", "shield"):
        become(folder)
        if command == "monitors":
            monitors(folder, rest)
        else:
            shield(folder, rest[0] == "on")
    elif command in ("shot", "windows"):
        become(folder)
        if command == "shot":
            output = values("--output")
            shot(folder, rest[0], output[0] if output else None)
        else:
            windows(folder)
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
