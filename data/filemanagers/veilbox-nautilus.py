# "Lock with Veilbox" and "Unlock with Veilbox" in the menu of the items
# selected in Nautilus (with python3-nautilus, which loads the extensions in
# share/nautilus-python/extensions). Each starts the window with the items.
import subprocess

from gi.repository import GObject, Nautilus

LOCKED_TYPES = ("application/x-veilbox-locked", "application/x-age-encrypted")


def local_paths(files):
    """The items' paths; None when one is not on this machine (a share)."""
    paths = []
    for item in files:
        location = item.get_location()
        path = location.get_path() if location is not None else None
        if not path:
            return None
        paths.append(path)
    return paths


def start_window(paths):
    # An argument list and no shell: each name is one argument whatever it
    # holds, and after "--" a name that begins with "-" is a name.
    return subprocess.Popen(["veilbox", "--", *paths], stdin=subprocess.DEVNULL, start_new_session=True)


class VeilboxMenu(GObject.GObject, Nautilus.MenuProvider):
    def get_file_items(self, *arguments):
        # Nautilus 43 passes the files only; older ones the window first.
        files = arguments[-1]
        paths = local_paths(files)
        if not paths:
            return []
        lock = Nautilus.MenuItem(name="Veilbox::Lock", label="Lock with Veilbox",
                                 tip="Open the selected item in Veilbox to lock it")
        lock.connect("activate", lambda _item: start_window(paths))
        items = [lock]
        if all(item.get_mime_type() in LOCKED_TYPES for item in files):
            unlock = Nautilus.MenuItem(name="Veilbox::Unlock", label="Unlock with Veilbox",
                                       tip="Open the selected locked file in Veilbox to unlock it")
            unlock.connect("activate", lambda _item: start_window(paths))
            items.append(unlock)
        return items
