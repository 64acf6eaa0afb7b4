#!/usr/bin/env python3
"""Drives ibus-hangul headless through a private ibus-daemon and checks what the user sees.

Run inside dbus-run-session. --mode stock uses ibus-hangul as Debian ships it; preload and
replacement put our hanja backend in front of libhangul (an LD_PRELOAD wrapper named in the
component file, or the replacement libhangul.so.1 on the engine's library path). The same steps
run in every mode; what they must show differs: with the backend, the user dictionary's words,
order and deletions show, and words added while the engine runs appear at the next Hanja key.
"""

import os
import subprocess
import sys
import time

from e2e_common import expect, fail, parse_args, run_sessions, tool_runner, user_dictionary

import gi

gi.require_version("IBus", "1.0")
from gi.repository import GLib, IBus  # noqa: E402

ENGINE = "/usr/libexec/ibus-engine-hangul"


class Session:
    """One ibus-daemon with the hangul engine and one input context."""

    def __init__(self, scratch, exec_line, env):
        components = os.path.join(scratch, "component")
        os.makedirs(components, exist_ok=True)
        with open(os.path.join(components, "hangul.xml"), "w") as f:
            f.write(COMPONENT.format(exec=exec_line))
        self.daemon = subprocess.Popen(
            ["ibus-daemon", "--panel=disable", "--emoji-extension=disable",
             "--config=/usr/libexec/ibus-memconf", "--cache=none", "--replace"],
            env=dict(env, IBUS_COMPONENT_PATH=components),
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.bus = None
        bus_dir = os.path.join(env["XDG_CONFIG_HOME"], "ibus", "bus")
        deadline = time.time() + 20
        while time.time() < deadline:
            time.sleep(0.2)
            address = None
            for name in os.listdir(bus_dir) if os.path.isdir(bus_dir) else []:
                with open(os.path.join(bus_dir, name)) as f:
                    for line in f:
                        if line.startswith("IBUS_ADDRESS="):
                            address = line.strip().split("=", 1)[1]
            if address is None:
                continue
            os.environ["IBUS_ADDRESS"] = address
            bus = IBus.Bus()
            if bus.is_connected():
                self.bus = bus
                break
        if self.bus is None:
            fail("ibus-daemon did not come up")
        self.keymap = IBus.Keymap.get("us")
        self.keycodes = {}
        for code in range(256):
            for state in (0, IBus.ModifierType.SHIFT_MASK):
                sym = self.keymap.lookup_keysym(code, state)
                if sym and (sym, state) not in self.keycodes:
                    self.keycodes[sym] = (code, state)
        self.ctx = self.bus.create_input_context("hanjadb-e2e")
        caps = (IBus.Capabilite.PREEDIT_TEXT | IBus.Capabilite.AUXILIARY_TEXT |
                IBus.Capabilite.LOOKUP_TABLE | IBus.Capabilite.FOCUS)
        self.ctx.set_capabilities(caps)
        self.commits = []
        self.table = []
        self.cursor = 0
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
        self.cursor = table.get_cursor_pos()

    def pump(self, seconds):
        end = time.time() + seconds
        ctx = GLib.MainContext.default()
        while time.time() < end:
            while ctx.pending():
                ctx.iteration(False)
            time.sleep(0.01)

    def key(self, keysym):
        code, state = self.keycodes.get(keysym, (0, 0))
        self.ctx.process_key_event(keysym, code, state)
        self.ctx.process_key_event(keysym, code, state | IBus.ModifierType.RELEASE_MASK)
        self.pump(0.05)

    def type(self, text):
        for ch in text:
            self.key(ord(ch))

    def candidates(self, keys):
        """Types keys (the US keys of two-set Hangul), asks for Hanja; returns the candidates
        and the auxiliary text, then cancels and erases the preedit."""
        self.table = []
        self.type(keys)
        self.key(IBus.KEY_Hangul_Hanja)
        self.pump(0.3)
        shown, aux = list(self.table), self.aux
        self.key(IBus.KEY_Escape)
        for _ in range(len(keys) + 2):
            self.key(IBus.KEY_BackSpace)
        self.pump(0.1)
        return shown, aux

    def commit(self, keys, index):
        """Types keys, asks for Hanja and commits candidate index; returns the committed text."""
        self.commits = []
        self.table = []
        self.type(keys)
        self.key(IBus.KEY_Hangul_Hanja)
        self.pump(0.3)
        if not self.table:
            fail("no candidates for " + keys)
        for _ in range(index):
            self.key(IBus.KEY_Down)
        self.key(IBus.KEY_Return)
        self.pump(0.3)
        return "".join(self.commits)

    def close(self):
        self.bus.exit(False)
        self.daemon.terminate()
        try:
            self.daemon.wait(10)
        except subprocess.TimeoutExpired:
            self.daemon.kill()
        # The engine is the daemon's child; give it a moment to go.
        time.sleep(0.3)


COMPONENT = """<?xml version="1.0" encoding="utf-8"?>
<component>
  <name>org.freedesktop.IBus.Hangul</name>
  <description>Korean Component</description>
  <exec>{exec}</exec>
  <version>1.5.4</version>
  <author>test</author>
  <license>GPL</license>
  <homepage>none</homepage>
  <textdomain>ibus-hangul</textdomain>
  <engines>
    <engine>
      <name>hangul</name>
      <language>ko</language>
      <license>GPL</license>
      <author>test</author>
      <layout>kr</layout>
      <layout_variant>kr104</layout_variant>
      <longname>Hangul</longname>
      <description>Korean Input Method</description>
      <rank>99</rank>
    </engine>
  </engines>
</component>
"""

SETTINGS = """[org/freedesktop/ibus/engine/hangul]
initial-input-mode='hangul'
preedit-mode='word'
off-keys=''
"""


def main():
    args = parse_args("ibus-engine-hangul wrapper that preloads the backend")
    # libibus keeps one bus connection per process: each daemon gets a client process.
    status = run_sessions(args, __file__, "hanjadb-ibus-")
    if status is not None:
        return status
    scratch = args.scratch
    home = os.path.join(scratch, "home")
    os.makedirs(os.path.join(home, ".config", "glib-2.0", "settings"), exist_ok=True)
    with open(os.path.join(home, ".config", "glib-2.0", "settings", "keyfile"), "w") as f:
        f.write(SETTINGS)
    user = user_dictionary(home)
    env = dict(os.environ, HOME=home, GSETTINGS_BACKEND="keyfile",
               XDG_CONFIG_HOME=os.path.join(home, ".config"),
               XDG_DATA_HOME=os.path.join(home, ".local", "share"),
               XDG_CACHE_HOME=os.path.join(home, ".cache"),
               HANJADB_MAIN=args.main)
    env.pop("HANJADB_USER", None)
    env.pop("HANJADB_HANGUL_LEARN", None)
    os.environ.update(env)  # the client reaches the private daemon through HOME's ibus folder

    if args.mode == "stock":
        exec_line = ENGINE + " --ibus"
    elif args.mode == "preload":
        exec_line = args.wrapper + " --ibus"
    else:
        exec_line = "/usr/bin/env LD_LIBRARY_PATH={} {} --ibus".format(args.replacement_dir, ENGINE)
    backend = args.mode != "stock"

    tool = tool_runner(args, user, env)
    stock_han_guk = ["寒國", "寒菊", "韓國", "汗國", "限局"]

    if args.session == 2:
        return learning_session(scratch, exec_line, env)

    # Session 1: no user dictionary yet when the engine starts.
    s = Session(scratch, exec_line, env)
    try:
        shown, aux = s.candidates("gksrnr")  # 한국
        print("한국:", " ".join(shown[:8]), "| aux:", aux, flush=True)
        expect(shown[:5] == stock_han_guk, "the word list's candidates of 한국 come first")
        s.commit("gksrnr", 2)
        expect(s.commits == ["韓國"], "a candidate commits (韓國)")
        shown, aux = s.candidates("gkrtod")  # 학생
        expect(bool(shown), "학생 has candidates")

        # Another terminal edits the user dictionary while the engine runs; it did not exist.
        expect(not os.path.exists(user), "the engine created no user dictionary")
        tool("add", "한국", "翰國")
        tool("delete", "한국", "限局")
        tool("order", "한국", "韓國", "寒國", "寒菊", "汗國", "翰國")
        tool("add", "학생", "學笙")
        time.sleep(0.4)
        shown, aux = s.candidates("gksrnr")
        print("한국:", " ".join(shown[:8]), "| aux:", aux, flush=True)
        if backend:
            expect(shown[:5] == ["韓國", "寒國", "寒菊", "汗國", "翰國"],
                   "the user's order, word and deletion show at the next Hanja key")
            expect("限局" not in shown, "the deleted candidate is gone")
            expect("대한민국" in aux, "the meaning of 韓國 is shown")
        else:
            expect(shown[:5] == stock_han_guk, "stock libhangul ignores the user dictionary")
        shown, _ = s.candidates("gkrtod")
        expect(("學笙" in shown) == backend, "a word added while the engine runs " +
               ("appears" if backend else "does not appear with stock libhangul"))
        if backend:
            committed = s.commit("gksrnr", 4)
            expect(committed == "翰國", "a user word commits")
    finally:
        s.close()

    return 0


def learning_session(scratch, exec_line, env):
    """Session 2: learning on; the committed candidate moves first."""
    learn_env = dict(env, HANJADB_HANGUL_LEARN="1")
    os.environ.update(learn_env)
    s = Session(scratch, exec_line, learn_env)
    try:
        committed = s.commit("gksrnr", 2)
        expect(committed == "寒菊", "committed 寒菊 with learning on")
        shown, _ = s.candidates("gksrnr")
        print("한국:", " ".join(shown[:6]), flush=True)
        expect(shown[:1] == ["寒菊"], "learning moved the committed candidate first")
    finally:
        s.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
