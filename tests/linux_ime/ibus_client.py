#!/usr/bin/env python3
"""ibus-hangul end to end, headless, switched with `hanjadb ime` (see e2e_common).

Run inside dbus-run-session. The ibus-daemon starts as a session starts it (the system's
component folder, no setting of ours); `hanjadb ime enable ibus --restart` gives it the component
folder and restarts it. libibus keeps one bus connection per process, so each phase (each daemon)
gets a client process of its own.
"""

import os
import sys
import time

from e2e_common import ANSWER_TIMEOUT, Run, expect, fail, keys, orchestrate, parse_args
from e2e_common import run_phase, wait_until

import gi

gi.require_version("IBus", "1.0")
from gi.repository import GLib, IBus  # noqa: E402

# ibus-daemon as a session starts it (the system's components; no panel, no cache in a scratch
# home).
DAEMON = ["ibus-daemon", "--panel=disable", "--emoji-extension=disable",
          "--config=/usr/libexec/ibus-memconf", "--cache=none"]

SETTINGS = """[org/freedesktop/ibus/engine/hangul]
initial-input-mode='hangul'
preedit-mode='word'
off-keys=''
"""


class Session:
    """One input context on the session's running ibus-daemon, with the hangul engine."""

    def __init__(self, run):
        self.bus = None
        bus_dir = os.path.join(run.env["XDG_CONFIG_HOME"], "ibus", "bus")
        deadline = time.time() + 20
        while time.time() < deadline and self.bus is None:
            time.sleep(0.1)
            for name in os.listdir(bus_dir) if os.path.isdir(bus_dir) else []:
                with open(os.path.join(bus_dir, name)) as f:
                    for line in f:
                        if line.startswith("IBUS_ADDRESS="):
                            os.environ["IBUS_ADDRESS"] = line.strip().split("=", 1)[1]
            if "IBUS_ADDRESS" in os.environ:
                bus = IBus.Bus()
                if bus.is_connected():
                    self.bus = bus
        if self.bus is None:
            fail("ibus-daemon is not reachable")
        self.keymap = IBus.Keymap.get("us")
        self.keycodes = {}
        for code in range(256):
            for state in (0, IBus.ModifierType.SHIFT_MASK):
                sym = self.keymap.lookup_keysym(code, state)
                if sym and (sym, state) not in self.keycodes:
                    self.keycodes[sym] = (code, state)
        self.ctx = self.bus.create_input_context("hanjadb-e2e")
        caps = (IBus.Capabilite.PREEDIT_TEXT | IBus.Capabilite.AUXILIARY_TEXT |
                IBus.Capabilite.LOOKUP_TABLE | IBus.Capabilite.FOCUS |
                IBus.Capabilite.SURROUNDING_TEXT)
        self.ctx.set_capabilities(caps)
        self.commits = []
        self.table = []
        self.aux = ""
        self.ctx.connect("commit-text", lambda _c, t: self.commits.append(t.get_text()))
        self.ctx.connect("update-lookup-table", self._on_table)
        self.ctx.connect("hide-lookup-table", lambda _c: self._clear_table())
        self.ctx.connect("update-auxiliary-text",
                         lambda _c, t, visible: setattr(self, "aux", t.get_text() if visible else ""))
        self.ctx.connect("hide-auxiliary-text", lambda _c: setattr(self, "aux", ""))
        self.ctx.focus_in()
        deadline = time.time() + 20
        while time.time() < deadline:
            self.ctx.set_engine("hangul")
            self.pump(0.3)
            engine = self.ctx.get_engine()
            if engine is not None and engine.get_name() == "hangul":
                break
        else:
            fail("the hangul engine did not start")
        self.pump(0.5)

    def _clear_table(self):
        self.table = []

    def _on_table(self, _ctx, table, visible):
        if not visible:
            self.table = []
            return
        n = table.get_number_of_candidates()
        self.table = [table.get_candidate(i).get_text() for i in range(n)]

    def pump(self, seconds):
        end = time.time() + seconds
        ctx = GLib.MainContext.default()
        while time.time() < end:
            while ctx.pending():
                ctx.iteration(False)
            time.sleep(0.01)

    def key(self, keysym, pump=True):
        code, state = self.keycodes.get(keysym, (0, 0))
        self.ctx.process_key_event(keysym, code, state)
        self.ctx.process_key_event(keysym, code, state | IBus.ModifierType.RELEASE_MASK)
        if pump:
            self.pump(0.03)

    def ask(self, word):
        self.table = []
        for ch in keys(word):
            self.key(ord(ch))
        self.key(IBus.KEY_Hangul_Hanja, pump=False)
        self.latency = wait_until(self.pump, lambda: self.table, ANSWER_TIMEOUT)

    def candidates(self, word):
        """The candidates the engine shows for a Hangul word typed; then cancels and erases."""
        self.ask(word)
        shown = list(self.table)
        self.key(IBus.KEY_Escape)
        for _ in range(len(word) + 2):
            self.key(IBus.KEY_BackSpace)
        self.pump(0.05)
        return shown

    def reverse(self, text):
        """The candidates for Hanja text before the cursor (the engine looks at the surrounding
        text when nothing is being composed)."""
        self.table = []
        self.ctx.set_surrounding_text(IBus.Text.new_from_string(text), len(text), len(text))
        self.pump(0.05)
        self.key(IBus.KEY_Hangul_Hanja, pump=False)
        self.latency = wait_until(self.pump, lambda: self.table, ANSWER_TIMEOUT)
        shown = list(self.table)
        self.key(IBus.KEY_Escape)
        self.ctx.set_surrounding_text(IBus.Text.new_from_string(""), 0, 0)
        self.pump(0.05)
        return shown

    def commit(self, word, index):
        """Types word, asks for Hanja and commits candidate index; returns the committed text."""
        self.commits = []
        self.ask(word)
        if not self.table:
            fail("no candidates for " + word)
        for _ in range(index):
            self.key(IBus.KEY_Down)
        self.key(IBus.KEY_Return)
        wait_until(self.pump, lambda: self.commits, ANSWER_TIMEOUT)
        return "".join(self.commits)


def prepare_home(run):
    settings = os.path.join(run.home, ".config", "glib-2.0", "settings")
    os.makedirs(settings)
    with open(os.path.join(settings, "keyfile"), "w") as f:
        f.write(SETTINGS)
    run.env["GSETTINGS_BACKEND"] = "keyfile"


def main():
    args = parse_args()
    if args.phase is None:
        return orchestrate(args, __file__, "ibus", prepare_home, DAEMON)
    run = Run(args, args.scratch)
    run.env["GSETTINGS_BACKEND"] = "keyfile"
    os.environ.update(run.env)  # the client reaches the daemon through HOME's ibus folder
    os.environ.pop("IBUS_ADDRESS", None)
    s = Session(run)
    run_phase(run, "ibus", args.phase, s)
    if args.phase == "edits":
        # The meaning of 韓國 is shown as auxiliary text.
        s.ask("한국")
        for _ in range(s.table.index("韓國") if "韓國" in s.table else 0):
            s.key(IBus.KEY_Down)
        wait_until(s.pump, lambda: "대한민국" in s.aux, ANSWER_TIMEOUT)
        expect("대한민국" in s.aux, "the meaning of 韓國 is shown ({})".format(s.aux))
    return 0


if __name__ == "__main__":
    sys.exit(main())
