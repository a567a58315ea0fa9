#!/usr/bin/python3
# A second program offering a drag, as a file manager or a browser would:
# a small window at X,Y whose whole area is a drag source for one target
# (e.g. text/uri-list or text/plain) with the given bytes.
#
#   drag_source.py X Y TARGET DATA
#
# Prints "ready" once its window is shown, "begin" when a drag starts,
# "action N" when the destination's answer changes the chosen action,
# "sent TARGET" when the data was handed over, "failed N" when the drag
# failed (N: GtkDragResult) and "end" when it is over. Ends when its input
# is closed.
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402


def say(text):
    sys.stdout.write(text + "\n")
    sys.stdout.flush()


def main():
    x, y, target, data = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], sys.argv[4]
    window = Gtk.Window(type=Gtk.WindowType.TOPLEVEL)
    window.set_decorated(False)
    window.set_default_size(80, 80)
    window.move(x, y)
    box = Gtk.EventBox()
    box.set_size_request(80, 80)
    window.add(box)
    box.drag_source_set(
        Gdk.ModifierType.BUTTON1_MASK,
        [Gtk.TargetEntry.new(target, 0, 0)],
        Gdk.DragAction.COPY | Gdk.DragAction.LINK | Gdk.DragAction.MOVE,
    )

    def on_begin(widget, context):
        context.connect("action-changed", lambda c, a: say("action %d" % int(a)))
        say("begin")

    def on_get(widget, context, selection, info, time):
        selection.set(selection.get_target(), 8, data.encode("utf-8"))
        say("sent " + target)

    box.connect("drag-begin", on_begin)
    box.connect("drag-data-get", on_get)
    box.connect("drag-failed", lambda w, c, result: say("failed %d" % int(result)) or False)
    box.connect("drag-end", lambda w, c: say("end"))
    window.connect("map-event", lambda w, e: say("ready") or False)

    def on_input(channel, condition):
        if condition & (GLib.IO_HUP | GLib.IO_ERR) or not sys.stdin.readline():
            Gtk.main_quit()
            return False
        return True

    GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP | GLib.IO_ERR, on_input)
    window.show_all()
    Gtk.main()


if __name__ == "__main__":
    main()
