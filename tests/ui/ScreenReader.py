#!/usr/bin/python3
# Listens to the window program as a screen reader does, through AT-SPI.
# Run inside a D-Bus session (dbus-run-session), which starts the
# accessibility bus when asked:
#   ScreenReader.py WINDOW FREE LOCKED
# starts a virtual display (Xvfb: the offscreen platform does not register
# with AT-SPI), then WINDOW on the file FREE (in the current directory), then selects
# LOCKED in the file list through the list entry's own accessible action, as
# a screen reader user does. After each selection it prints what the status
# box says, one line for the status and one for the owner:
#   heard: <selected file>|<which>|<name>|<description>|<names of its labels>
# Every wait is bounded; a failure prints "error: ..." and exits 1.
import os
import subprocess
import sys
import time

import pyatspi

BOUND = 20.0  # seconds: only a guard, each wait ends as soon as it is met


def fail(text):
    print("error: " + text, flush=True)
    sys.exit(1)


def wait_for(what, probe, heard=lambda: ""):
    deadline = time.monotonic() + BOUND
    while time.monotonic() < deadline:
        try:
            found = probe()
        except Exception:  # the tree changes under us while the window builds
            found = None
        if found:
            return found
        time.sleep(0.05)
    fail("no " + what + " within %d seconds" % BOUND + heard())


def labels_of(acc):
    names = []
    for relation in acc.getRelationSet():
        if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY:
            names += [relation.getTarget(i).name for i in range(relation.getNTargets())]
    return names


def find(root, predicate):
    return pyatspi.findDescendant(root, predicate)


def start_display():
    # The server writes its display number once it takes connections.
    read, write = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-nolisten", "tcp", "-screen", "0", "640x480x24"],
                              pass_fds=(write,), stderr=subprocess.DEVNULL)
    os.close(write)
    number = b""
    with os.fdopen(read, "rb") as pipe:
        number = pipe.readline().strip()
    if not number:
        server.kill()
        fail("Xvfb did not start")
    return server, ":" + number.decode()


def main():
    window, free, locked = sys.argv[1:4]
    server, display = start_display()
    env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
    env.pop("WAYLAND_DISPLAY", None)
    child = subprocess.Popen([window, free], env=env)
    try:
        def application():
            if child.poll() is not None:
                fail("the window program ended (%d) before it was heard" % child.returncode)
            for app in pyatspi.Registry.getDesktop(0):
                if app is not None and app.get_process_id() == child.pid:
                    return app
            return None

        app = wait_for("accessible application", application)
        # The value labels of the status box: whatever its captions label.
        def value(caption):
            return find(app, lambda a: a.getRole() == pyatspi.ROLE_LABEL and caption in labels_of(a))

        def report(selected, expected_status):
            # The status shows once the window has probed the file.
            def labels_heard():
                found = pyatspi.findAllDescendants(app, lambda a: a.getRole() == pyatspi.ROLE_LABEL)
                return "; the labels read: " + ", ".join(repr(a.name) for a in found)

            status = wait_for("status \"%s\" for %s" % (expected_status, selected),
                              lambda: (lambda s: s if s and s.name == expected_status else None)(value("File Status:")),
                              labels_heard)
            owner = wait_for("owner label", lambda: value("Owner:"))
            for which, acc in (("status", status), ("owner", owner)):
                fields = [selected, which, acc.name, acc.description, ",".join(labels_of(acc))]
                print("heard: " + "|".join(fields), flush=True)

        report(free, "File Free")
        files = wait_for("file list",
                         lambda: find(app, lambda a: a.getRole() == pyatspi.ROLE_LIST and a.name == "Files"))
        entry = wait_for("entry " + locked, lambda: find(files, lambda a: a.name == locked))
        action = entry.queryAction()
        names = [action.getName(i) for i in range(action.nActions)]
        if "Toggle" not in names:
            fail("the entry offers no Toggle action: " + ",".join(names))
        action.doAction(names.index("Toggle"))
        report(locked, "File Locked")
    finally:
        child.terminate()
        child.wait(timeout=BOUND)
        server.terminate()
        server.wait(timeout=BOUND)


main()
