#!/usr/bin/env python3
"""Drives fcitx5-hangul headless through fcitx5's D-Bus frontend and checks what the user sees.

Run inside dbus-run-session. --mode stock runs fcitx5 as Debian ships it; preload starts it
through our wrapper (LD_PRELOAD of the hanja backend), replacement puts the replacement
libhangul.so.1 on its library path. The steps are those of the ibus test without meanings, which
fcitx5-hangul does not show. Each fcitx5 gets a client process of its own.
"""

import os
import subprocess
import sys
import time

import dbus
import dbus.mainloop.glib
from gi.repository import GLib

from e2e_common import expect, fail, parse_args, run_sessions, tool_runner, user_dictionary

SERVICE = "org.fcitx.Fcitx5"
CONTROL = "org.fcitx.Fcitx.InputMethod1"
CONTEXT = "org.fcitx.Fcitx.InputContext1"
CLIENT_SIDE_UI = 1 << 39
CONTROL_MASK = 1 << 2

KEY_SPACE = 0x20
KEY_HANJA = 0xFF34
KEY_ESCAPE = 0xFF1B
KEY_BACKSPACE = 0xFF08
KEY_RETURN = 0xFF0D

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


class Session:
    def __init__(self, command, env):
        self.fcitx = subprocess.Popen(
            command + ["--disable=all", "--enable=dbus,dbusfrontend,keyboard,hangul"],
            env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
        self.bus = dbus.SessionBus()
        deadline = time.time() + 20
        # Ask only once fcitx5 owns its name: a call to an unowned name would start another
        # fcitx5 by D-Bus activation.
        while not self.bus.name_has_owner(SERVICE):
            if time.time() > deadline or self.fcitx.poll() is not None:
                fail("fcitx5 did not come up")
            time.sleep(0.2)
        self.pump(1.0)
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
                time.sleep(0.3)
        self.ic = dbus.Interface(self.bus.get_object(SERVICE, path, introspect=False), CONTEXT)
        self.commits = []
        self.candidates = []
        self.bus.add_signal_receiver(self._on_commit, "CommitString", CONTEXT, path=path)
        self.bus.add_signal_receiver(self._on_ui, "UpdateClientSideUI", CONTEXT, path=path)
        self.ic.SetCapability(dbus.UInt64(CLIENT_SIDE_UI))
        self.ic.FocusIn()
        self.pump(0.3)
        self.key(KEY_SPACE, CONTROL_MASK)  # to Hangul
        self.pump(0.3)

    def _on_commit(self, text):
        self.commits.append(str(text))

    def _on_ui(self, _preedit, _cursor, _aux_up, _aux_down, candidates, *_rest):
        self.candidates = [str(text) for _label, text in candidates]

    def pump(self, seconds):
        end = time.time() + seconds
        ctx = GLib.MainContext.default()
        while time.time() < end:
            while ctx.pending():
                ctx.iteration(False)
            time.sleep(0.01)

    def key(self, keysym, state=0):
        for release in (False, True):
            self.ic.ProcessKeyEvent(dbus.UInt32(keysym), dbus.UInt32(0), dbus.UInt32(state),
                                    release, dbus.UInt32(0))
        self.pump(0.05)

    def type(self, text):
        for ch in text:
            self.key(ord(ch))

    def ask(self, keys):
        self.candidates = []
        self.type(keys)
        self.key(KEY_HANJA)
        self.pump(0.3)
        return list(self.candidates)

    def shown(self, keys):
        """The first page of candidates of keys; then cancels and erases the preedit."""
        shown = self.ask(keys)
        self.key(KEY_ESCAPE)
        for _ in range(len(keys) + 2):
            self.key(KEY_BACKSPACE)
        self.pump(0.1)
        return shown

    def commit(self, keys, index):
        self.commits = []
        if not self.ask(keys):
            fail("no candidates for " + keys)
        self.key(ord(str(index + 1)))  # the candidate's label
        self.pump(0.3)
        return "".join(self.commits)

    def close(self):
        self.fcitx.terminate()
        try:
            self.fcitx.wait(10)
        except subprocess.TimeoutExpired:
            self.fcitx.kill()


def main():
    args = parse_args("fcitx5 wrapper that preloads the backend")
    status = run_sessions(args, __file__, "hanjadb-fcitx5-")
    if status is not None:
        return status

    home = os.path.join(args.scratch, "home")
    config = os.path.join(home, ".config")
    os.makedirs(os.path.join(config, "fcitx5", "conf"), exist_ok=True)
    with open(os.path.join(config, "fcitx5", "profile"), "w") as f:
        f.write(PROFILE)
    with open(os.path.join(config, "fcitx5", "conf", "hangul.conf"), "w") as f:
        f.write("WordCommit=True\n")
    user = user_dictionary(home)
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=config,
               XDG_DATA_HOME=os.path.join(home, ".local", "share"),
               XDG_CACHE_HOME=os.path.join(home, ".cache"), HANJADB_MAIN=args.main)
    for name in ("HANJADB_USER", "HANJADB_HANGUL_LEARN", "DISPLAY", "WAYLAND_DISPLAY"):
        env.pop(name, None)
    if args.session == 2:
        env["HANJADB_HANGUL_LEARN"] = "1"
    if args.mode == "stock":
        command = ["fcitx5"]
    elif args.mode == "preload":
        command = [args.wrapper]
    else:
        command = ["fcitx5"]
        env["LD_LIBRARY_PATH"] = args.replacement_dir
    backend = args.mode != "stock"

    tool = tool_runner(args, user, env)
    s = Session(command, env)
    try:
        if args.session == 2:
            committed = s.commit("gksrnr", 1)
            expect(committed == "寒國", "committed 寒國 with learning on")
            shown = s.shown("gksrnr")
            print("한국:", " ".join(shown[:6]), flush=True)
            expect(shown[:1] == ["寒國"], "learning moved the committed candidate first")
            return 0

        stock = ["寒國", "寒菊", "韓國", "汗國", "限局"]
        shown = s.shown("gksrnr")
        print("한국:", " ".join(shown[:8]), flush=True)
        expect(shown[:5] == stock, "the word list's candidates of 한국 come first")
        expect(s.commit("gksrnr", 2) == "韓國", "a candidate commits (韓國)")
        expect(not os.path.exists(user), "the engine created no user dictionary")

        tool("add", "한국", "翰國")
        tool("delete", "한국", "限局")
        tool("order", "한국", "韓國", "寒國", "寒菊", "汗國", "翰國")
        tool("add", "학생", "學笙")
        time.sleep(0.4)
        shown = s.shown("gksrnr")
        print("한국:", " ".join(shown[:8]), flush=True)
        if backend:
            expect(shown[:5] == ["韓國", "寒國", "寒菊", "汗國", "翰國"],
                   "the user's order, word and deletion show at the next Hanja key")
            expect("限局" not in shown, "the deleted candidate is gone")
        else:
            expect(shown[:5] == stock, "stock libhangul ignores the user dictionary")
        shown = s.shown("gkrtod")
        print("학생:", " ".join(shown[:8]), flush=True)
        expect(("學笙" in shown) == backend, "a word added while the engine runs " +
               ("appears" if backend else "does not appear with stock libhangul"))
        if backend:
            index = shown.index("學笙")
            expect(s.commit("gkrtod", index) == "學笙", "a user word commits")
    finally:
        s.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
