"""The file managers' "Lock with Veilbox" and "Unlock with Veilbox", as
installed under PREFIX: each, given items with hostile names, starts
veilbox with each item as exactly one argument after "--", and runs no
shell; the desktop entry ("Open with Veilbox") starts it with every
chosen file, each one argument (the window takes several as its batch).
A stand-in veilbox on the PATH records the arguments it is given.

Dolphin's menu is expanded by GIO's implementation of the desktop entry
rules (KIO follows the same rules); Nemo's line as Nemo builds it (URIs
as GLib writes them, in the quotes the action asks for) and splits it
(GLib's shell parser, which is what Nemo's spawn uses); Nautilus's
extension is run with stand-ins for Nautilus's classes.

    check-file-managers.py PREFIX
"""
import os
import shutil
import subprocess
import sys
import tempfile
import types

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

prefix = sys.argv[1]
share = os.path.join(prefix, "share")
work = tempfile.mkdtemp()
items_dir = os.path.join(work, "items")
os.mkdir(items_dir)
names = [
    "plain.txt",
    "two  words.txt",
    "it's \"quoted\".txt",
    "$(touch pwned).txt",
    "`touch pwned`.txt",
    "-rf --help",
    "back\\slash\\",
    "new\nline",
    "a;b&c|d>e",
    "per%20cent #1.txt",
    "caf\u00e9.age",
]
paths = [os.path.join(items_dir, n) for n in names]
for p in paths:
    with open(p, "w") as f:
        f.write("x")

# The stand-in: its arguments, NUL-separated, into the log.
bin_dir = os.path.join(work, "bin")
os.mkdir(bin_dir)
log = os.path.join(work, "argv")
fake = os.path.join(bin_dir, "veilbox")
with open(fake, "w") as f:
    f.write('#!/bin/sh\nfor a in "$@"; do printf \'%s\\0\' "$a"; done >"$VEILBOX_ARGV_LOG"\n')
os.chmod(fake, 0o755)
os.environ["PATH"] = bin_dir + os.pathsep + os.environ.get("PATH", "")
os.environ["VEILBOX_ARGV_LOG"] = log
os.chdir(work)

failures = []


def recorded():
    with open(log, "rb") as f:
        data = f.read()
    os.remove(log)
    return [os.fsdecode(a) for a in data.split(b"\0")[:-1]]


def expect(what, got, wanted):
    if got != wanted:
        failures.append(f"{what}: veilbox got {got!r}, not {wanted!r}")


def launch(entry, paths):
    """Starts a desktop entry on paths as a file manager does (GIO expands
    its %F or %U) and waits for what it started."""
    info = Gio.DesktopAppInfo.new_from_filename(entry)
    pids = []
    info.launch_uris_as_manager([GLib.filename_to_uri(p) for p in paths], None,
                                GLib.SpawnFlags.SEARCH_PATH | GLib.SpawnFlags.DO_NOT_REAP_CHILD,
                                None, None, lambda _info, pid, *_: pids.append(pid), None)
    for pid in pids:
        os.waitpid(pid, 0)


# --- Dolphin ------------------------------------------------------------------
for kind in ("lock", "unlock"):
    menu = os.path.join(share, "kio", "servicemenus", f"veilbox-{kind}.desktop")
    keys = GLib.KeyFile()
    keys.load_from_file(menu, GLib.KeyFileFlags.NONE)
    actions = keys.get_string_list("Desktop Entry", "Actions")
    for action in actions:
        exec_line = keys.get_string(f"Desktop Action {action}", "Exec")
        # The action's line in an entry of its own, which GIO launches.
        entry = os.path.join(work, f"{kind}-{action}.desktop")
        with open(entry, "w") as f:
            f.write(f"[Desktop Entry]\nType=Application\nName=x\nExec={exec_line}\n")
        launch(entry, paths)
        expect(f"Dolphin {kind}", recorded(), ["--", *paths])

# --- The desktop entry --------------------------------------------------------
# Opened with Veilbox from any file manager: GIO expands the entry's %F.
entry = os.path.join(share, "applications", "org.veilbox.Veilbox.desktop")
launch(entry, paths)
expect("the desktop entry", recorded(), paths)

# --- Nemo ---------------------------------------------------------------------
for kind in ("lock", "unlock"):
    action = os.path.join(share, "nemo", "actions", f"veilbox-{kind}.nemo_action")
    keys = GLib.KeyFile()
    keys.load_from_file(action, GLib.KeyFileFlags.NONE)
    exec_line = keys.get_string("Nemo Action", "Exec")
    try:
        quote = {"double": '"', "single": "'", "backtick": "`"}.get(keys.get_string("Nemo Action", "Quote"), "")
    except GLib.Error:
        quote = ""  # Nemo's default: none
    if "%U" not in exec_line:
        failures.append(f"Nemo {kind}: Exec does not pass the items' URIs (%U): {exec_line}")
        continue
    inserted = " ".join(quote + GLib.filename_to_uri(p) + quote for p in paths)
    try:
        ok, argv = GLib.shell_parse_argv(exec_line.replace("%U", inserted, 1))
    except GLib.Error as e:
        failures.append(f"Nemo {kind}: its line cannot be split once the items are in: {e.message}")
        continue
    subprocess.run(argv, check=True)
    got = recorded()
    back = got[:1] + [GLib.filename_from_uri(a)[0] if a.startswith("file:") else a for a in got[1:]]
    expect(f"Nemo {kind}", back, ["--", *paths])

# --- Nautilus -----------------------------------------------------------------
class MenuItem:
    def __init__(self, name, label, tip):
        self.name, self.label, self.tip = name, label, tip
        self.handlers = []

    def connect(self, signal, handler):
        assert signal == "activate"
        self.handlers.append(handler)

    def activate(self):
        for handler in self.handlers:
            handler(self)


nautilus = types.SimpleNamespace(MenuProvider=type("MenuProvider", (), {}), MenuItem=MenuItem)
gobject = types.SimpleNamespace(GObject=type("GObject", (), {}))
repository = types.ModuleType("gi.repository")
repository.Nautilus, repository.GObject = nautilus, gobject
sys.modules["gi.repository"] = repository
extension = os.path.join(share, "nautilus-python", "extensions", "veilbox.py")
# Loaded as Nautilus loads it: the file run as a module of its own.
module = types.ModuleType("veilbox_extension")
module.__file__ = extension
with open(extension, encoding="utf-8") as source:
    exec(compile(source.read(), extension, "exec"), module.__dict__)
started = []
start = module.start_window
module.start_window = lambda p: started.append(start(p))


class Location:
    def __init__(self, path):
        self.path = path

    def get_path(self):
        return self.path


class Item:
    def __init__(self, path, mime):
        self.path, self.mime = path, mime

    def get_location(self):
        return Location(self.path)

    def get_mime_type(self):
        return self.mime


for mime, labels in (("text/plain", ["Lock with Veilbox"]),
                     ("application/x-veilbox-locked", ["Lock with Veilbox", "Unlock with Veilbox"])):
    menu = module.VeilboxMenu().get_file_items([Item(p, mime) for p in paths])
    if [m.label for m in menu] != labels:
        failures.append(f"Nautilus, {mime}: the menu holds {[m.label for m in menu]}, not {labels}")
    for item in menu:
        item.activate()
        for process in started:
            process.wait()
        started.clear()
        expect(f"Nautilus {item.label}", recorded(), ["--", *paths])

# No name ran as a command.
if os.path.exists(os.path.join(work, "pwned")):
    failures.append("a file name was run by a shell")

shutil.rmtree(work)
for failure in failures:
    print("FAIL:", failure, file=sys.stderr)
sys.exit(1 if failures else 0)
