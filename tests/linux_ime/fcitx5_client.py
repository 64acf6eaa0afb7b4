#!/usr/bin/env python3
"""fcitx5-hangul end to end, headless, through fcitx5's D-Bus frontend, switched with
`hanjadb ime` (see e2e_common).

Run inside dbus-run-session. fcitx5 starts as a session starts it (the system's program, no
setting of ours); `hanjadb ime enable fcitx5 --restart` replaces it with one started through the
wrapper (or with the replacement libhangul on its library path), as the autostart entry does.
Each phase gets a client process of its own, as with ibus. fcitx5-hangul shows no meanings.
"""

import os
import sys
import time

import dbus
import dbus.mainloop.glib
from gi.repository import GLib

from e2e_common import ANSWER_TIMEOUT, Run, fail, keys, orchestrate, parse_args, run_phase
from e2e_common import wait_until

SERVICE = "org.fcitx.Fcitx5"
CONTROL = "org.fcitx.Fcitx.InputMethod1"
CONTEXT = "org.fcitx.Fcitx.InputContext1"
CLIENT_SIDE_UI = 1 << 39
SURROUNDING_TEXT = 1 << 6
CONTROL_MASK = 1 << 2

KEY_SPACE = 0x20
KEY_HANJA = 0xFF34
KEY_ESCAPE = 0xFF1B
KEY_BACKSPACE = 0xFF08

PROFILE = """[Groups/0]
Name=Default
Default Layout=us
DefaultIM=hangul

[Groups/0/Items/0]
Name=keyboard-us
Layout=

[Groups/0/Items/1]
Name=hangul
Layout=

[GroupOrder]
0=Default
"""

ARGUMENTS = ["--disable=all", "--enable=dbus,dbusfrontend,keyboard,hangul"]


class Session:
    """One input context on the session's running fcitx5, switched to Hangul."""

    def __init__(self):
        dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
        self.bus = dbus.SessionBus()
        deadline = time.time() + 20
        # Ask only once fcitx5 owns its name: a call to an unowned name would start another
        # fcitx5 by D-Bus activation.
        while not self.bus.name_has_owner(SERVICE):
            if time.time() > deadline:
                fail("fcitx5 is not on the bus")
            time.sleep(0.1)
        im = None
        while im is None:
            try:
                im = dbus.Interface(self.bus.get_object(SERVICE, "/org/freedesktop/portal/inputmethod",
                                                        introspect=False), CONTROL)
                path, _uuid = im.CreateInputContext([("program", "hanjadb-e2e")])
            except dbus.DBusException:
                if time.time() > deadline:
                    raise
                im = None
                time.sleep(0.2)
        self.ic = dbus.Interface(self.bus.get_object(SERVICE, path, introspect=False), CONTEXT)
        self.commits = []
        self.shown = []
        self.bus.add_signal_receiver(self._on_commit, "CommitString", CONTEXT, path=path)
        self.bus.add_signal_receiver(self._on_ui, "UpdateClientSideUI", CONTEXT, path=path)
        self.ic.SetCapability(dbus.UInt64(CLIENT_SIDE_UI | SURROUNDING_TEXT))
        self.ic.FocusIn()
        self.pump(0.3)
        self.key(KEY_SPACE, CONTROL_MASK)  # to Hangul
        self.pump(0.3)

    def _on_commit(self, text):
        self.commits.append(str(text))

    def _on_ui(self, _preedit, _cursor, _aux_up, _aux_down, candidates, *_rest):
        self.shown = [str(text) for _label, text in candidates]

    def pump(self, seconds):
        end = time.time() + seconds
        ctx = GLib.MainContext.default()
        while time.time() < end:
            while ctx.pending():
                ctx.iteration(False)
            time.sleep(0.01)

    def key(self, keysym, state=0, pump=True):
        for release in (False, True):
            self.ic.ProcessKeyEvent(dbus.UInt32(keysym), dbus.UInt32(0), dbus.UInt32(state),
                                    release, dbus.UInt32(0))
        if pump:
            self.pump(0.03)

    def ask(self, word):
        self.shown = []
        for ch in keys(word):
            self.key(ord(ch))
        self.key(KEY_HANJA, pump=False)
        self.latency = wait_until(self.pump, lambda: self.shown, ANSWER_TIMEOUT)
        return list(self.shown)

    def candidates(self, word):
        """The first page of candidates of a Hangul word typed; then cancels and erases."""
        shown = self.ask(word)
        self.key(KEY_ESCAPE)
        for _ in range(len(word) + 2):
            self.key(KEY_BACKSPACE)
        self.pump(0.05)
        return shown

    def reverse(self, text):
        """The candidates for Hanja text before the cursor (the engine looks at the surrounding
        text when nothing is being composed)."""
        self.shown = []
        self.ic.SetSurroundingText(text, dbus.UInt32(len(text)), dbus.UInt32(len(text)))
        self.pump(0.05)
        self.key(KEY_HANJA, pump=False)
        self.latency = wait_until(self.pump, lambda: self.shown, ANSWER_TIMEOUT)
        shown = list(self.shown)
        self.key(KEY_ESCAPE)
        self.ic.SetSurroundingText("", dbus.UInt32(0), dbus.UInt32(0))
        self.pump(0.05)
        return shown

    def commit(self, word, index):
        self.commits = []
        if not self.ask(word):
            fail("no candidates for " + word)
        self.key(ord(str(index + 1)))  # the candidate's label
        wait_until(self.pump, lambda: self.commits, ANSWER_TIMEOUT)
        return "".join(self.commits)


def prepare_home(run):
    config = os.path.join(run.home, ".config", "fcitx5")
    os.makedirs(os.path.join(config, "conf"))
    with open(os.path.join(config, "profile"), "w") as f:
        f.write(PROFILE)
    with open(os.path.join(config, "conf", "hangul.conf"), "w") as f:
        f.write("WordCommit=True\n")


def main():
    args = parse_args()
    if args.phase is None:
        return orchestrate(args, __file__, "fcitx5", prepare_home, ["fcitx5"] + ARGUMENTS)
    run = Run(args, args.scratch)
    s = Session()
    run_phase(run, "fcitx5", args.phase, s)
    return 0


if __name__ == "__main__":
    sys.exit(main())
