"""What the input-method end-to-end clients share: the installed tree, the switch-over with
`hanjadb ime`, the phases each run in a client process of its own, checks and polling.

A run (one engine, one mode) goes as a user's session would:
  1. HanjaDB installed into a scratch prefix (`cmake --install`), or the Debian package in a
     scratch root (--root), and a scratch home;
  2. the input method's daemon started as the system starts it: stock libhangul;
  3. phase "stock": the word list's candidates, a user word added but not shown;
  4. `hanjadb ime enable ENGINE [--replacement] --restart`: the documented switch-over;
  5. the backend phases (below);
  6. `hanjadb ime disable ENGINE --restart`; phase "stock-again": stock behaviour, and the session
     files exactly as before the enable.
Where a phase waits for an edit to show, it looks up again until a deadline and prints how long
the word took to show.
"""

import argparse
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

STOCK_HAN_GUK = ["寒國", "寒菊", "韓國", "汗國", "限局"]

# Two-set (dubeolsik) keys of the jamo.
_CHO = "r R s e E f a q Q t T d w W c z x v g".split()
_JUNG = "k o i O j p u P h hk ho hl y n nj np nl b m ml l".split()
_JONG = [""] + "r R rt s sw sg e f fr fa fq ft fx fv fg a q qt t T d w c z x v g".split()

# Words with candidates in the word list, looked up before an outside edit.
WARM_UP = ["대학", "사회", "경제", "문화", "역사", "정치", "교육", "과학", "세계", "시간", "인간",
           "자연", "생활", "문제", "학교", "국민", "민족", "시장", "가족", "천지", "산수", "화학"]


def keys(word):
    """The US keys that type a Hangul word in the two-set layout."""
    out = ""
    for ch in word:
        n = ord(ch) - 0xAC00
        out += _CHO[n // 588] + _JUNG[(n % 588) // 28] + _JONG[n % 28]
    return out


def fail(message):
    print("FAIL: " + message, flush=True)
    sys.exit(1)


def expect(condition, what):
    print(("ok: " if condition else "FAIL: ") + what, flush=True)
    if not condition:
        sys.exit(1)


def wait_until(pump, condition, timeout):
    """Pumps the client's events until condition() holds or timeout seconds passed; returns the
    seconds it took, or None at the deadline."""
    start = time.monotonic()
    while not condition():
        if time.monotonic() - start > timeout:
            return None
        pump(0.005)
    return time.monotonic() - start


# How long a client waits for the candidates after the Hanja key (a key without candidates
# shows none: the whole wait).
ANSWER_TIMEOUT = 1.0


def poll(s, look, what, timeout=10.0):
    """Calls look() (one look-up through session s) until it returns true or timeout seconds
    passed; prints how long the edit took to show and the answer time of that look-up (Hanja
    key to candidates). Fails at the deadline."""
    start = time.monotonic()
    tries = 0
    while True:
        tries += 1
        if look():
            ms = (time.monotonic() - start) * 1000
            answer = ("candidates {:.0f} ms after the Hanja key".format(s.latency * 1000)
                      if s.latency is not None else "no candidates")
            print("ok: {} (shown after {:.0f} ms, {} look-up{}; {})".format(
                what, ms, tries, "" if tries == 1 else "s", answer), flush=True)
            return ms
        if time.monotonic() - start > timeout:
            fail("{}: not shown within {:.0f} s ({} look-ups)".format(what, timeout, tries))


def parse_args():
    p = argparse.ArgumentParser()
    p.add_argument("--mode", choices=["preload", "replacement"], required=True)
    where = p.add_mutually_exclusive_group(required=True)
    where.add_argument("--build", help="the build tree to install into a scratch prefix")
    where.add_argument("--root", help="a root the Debian package is installed in (dpkg --root)")
    p.add_argument("--scratch", help="(internal) the scratch folder")
    p.add_argument("--phase", help="(internal) run one phase in this process")
    return p.parse_args()


class Run:
    """The scratch prefix and home of one run, the tool as installed there, the environment."""

    def __init__(self, args, scratch):
        self.scratch = scratch
        self.prefix = os.path.join(args.root, "usr") if args.root else os.path.join(scratch, "prefix")
        self.home = os.path.join(scratch, "home")
        self.tool_path = os.path.join(self.prefix, "bin", "hanjadb")
        # The package's libraries lie where the system's would: the tool of a root other than /
        # is told where (nothing else is: the daemons find ours through the session files).
        self.tool_libraries = None
        if args.root:
            found = glob.glob(os.path.join(self.prefix, "lib", "*", "libKvoMavid.so"))
            self.tool_libraries = os.path.dirname(found[0]) if found else None
        self.user = os.path.join(self.home, ".local", "share", "hanjadb", "user.dic")
        self.env = dict(os.environ, HOME=self.home,
                        XDG_CONFIG_HOME=os.path.join(self.home, ".config"),
                        XDG_DATA_HOME=os.path.join(self.home, ".local", "share"),
                        XDG_CACHE_HOME=os.path.join(self.home, ".cache"))
        # The installed pieces find their dictionaries themselves.
        for name in ("HANJADB_MAIN", "HANJADB_USER", "HANJADB_HANGUL_LEARN", "HANJADB_WORD_LIST",
                     "LD_PRELOAD", "LD_LIBRARY_PATH", "IBUS_COMPONENT_PATH", "IBUS_ADDRESS",
                     "DISPLAY", "WAYLAND_DISPLAY"):
            self.env.pop(name, None)

    def tool(self, *words):
        """`hanjadb WORDS...` as another terminal runs it; returns its standard output."""
        env = self.env
        if self.tool_libraries:
            env = dict(env, LD_LIBRARY_PATH=self.tool_libraries)
        r = subprocess.run([self.tool_path, "--quiet"] + list(words), env=env,
                           capture_output=True, text=True)
        if r.returncode != 0:
            fail("hanjadb {}: exit {}: {}{}".format(" ".join(words), r.returncode, r.stdout,
                                                   r.stderr))
        return r.stdout

    def engine_library(self, engine):
        """From `hanjadb ime status ENGINE`: the library the running engine answers hanja_*
        with, as ("HanjaDB" or "libhangul", path); (None, None) when none is mapped."""
        status = self.tool("ime", "status", engine)
        m = re.search(r"hanja from (HanjaDB|libhangul): (\S+)", status)
        return (m.group(1), m.group(2)) if m else (None, None)

    def daemon_pid(self, engine):
        m = re.search(r"^  (?:ibus-daemon|fcitx5) (\d+):", self.tool("ime", "status", engine),
                      re.M)
        return int(m.group(1)) if m else None


# What the daemons write themselves at run time (address files, caches, saved settings).
DAEMON_FOLDERS = [".cache", os.path.join(".config", "ibus"), os.path.join(".config", "fcitx5"),
                  os.path.join(".config", "glib-2.0"), os.path.join(".local", "share", "fcitx5")]


def session_files(home):
    """The files of the user's session setup under home (not the daemons' own runtime files,
    caches, nor the user dictionary the phases edit): path -> (mode, content or link)."""
    out = {}
    for base, dirs, files in os.walk(home):
        rel = os.path.relpath(base, home)
        if any(rel == d or rel.startswith(d + os.sep) for d in DAEMON_FOLDERS):
            dirs[:] = []
            continue
        for name in dirs + files:
            path = os.path.join(base, name)
            if name.startswith("user.dic"):
                continue
            st = os.lstat(path)
            if os.path.islink(path):
                what = "-> " + os.readlink(path)
            elif os.path.isfile(path):
                with open(path, "rb") as f:
                    what = f.read()
            else:
                what = "dir"
            out[os.path.relpath(path, home)] = (st.st_mode, what)
    return out


def start_daemon(run, engine, command, env):
    """The input method's daemon as a session starts it: command (the system's program), no
    setting of ours. Returns once `hanjadb ime status` finds it."""
    daemon = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
    deadline = time.time() + 20
    while run.daemon_pid(engine) != daemon.pid:
        if time.time() > deadline or daemon.poll() is not None:
            fail("{} did not come up".format(command[0]))
        time.sleep(0.1)
    return daemon


def stop_daemon(daemon, pid):
    """Ends the daemon running now (pid, started by a restart) and the first one."""
    if pid is not None:
        stop_process(pid)
    if daemon is not None:
        if daemon.poll() is None:
            stop_process(daemon.pid)
        daemon.wait()


def orchestrate(args, script, engine, prepare_home, daemon_command):
    """The first process: installs, starts the stock daemon (daemon_command), runs the phases
    each in a client process, switches with `hanjadb ime`, and cleans up. Returns the exit
    status."""
    scratch = tempfile.mkdtemp(prefix="hanjadb-{}-".format(engine))
    run = Run(args, scratch)
    daemon = None
    try:
        if args.build:
            subprocess.run(["cmake", "--install", args.build, "--prefix", run.prefix],
                           check=True, stdout=subprocess.DEVNULL)
        os.makedirs(run.home)
        prepare_home(run)
        env = dict(run.env)
        if args.mode == "replacement":
            env["HANJADB_HANGUL_LEARN"] = "1"  # the learning phase runs with the replacement
        daemon = start_daemon(run, engine, daemon_command, env)

        def phase(name):
            r = subprocess.run([sys.executable, os.path.abspath(script)] + sys.argv[1:] +
                               ["--scratch", scratch, "--phase", name])
            if r.returncode != 0:
                sys.exit(r.returncode)

        def switch(*words):
            out = run.tool("ime", *words, engine, "--restart")
            print("$ hanjadb ime {} {} --restart\n{}".format(" ".join(words), engine, out),
                  end="", flush=True)
            expect("restarted" in out, "hanjadb ime {} restarted the daemon".format(words[0]))

        phase("stock")
        before = session_files(run.home)
        switch("enable", *(["--replacement"] if args.mode == "replacement" else []))
        expect(session_files(run.home) != before, "enable wrote the session files")
        for name in BACKEND_PHASES[args.mode]:
            if name == "restart":
                switch("enable")  # idempotent: the same files, the daemon restarted
            else:
                phase(name)
        switch("disable")
        expect(session_files(run.home) == before,
               "disable left the session files exactly as before enable")
        phase("stock-again")
        return 0
    finally:
        pid = run.daemon_pid(engine) if os.path.exists(run.tool_path) else None
        stop_daemon(daemon, pid)
        shutil.rmtree(scratch, ignore_errors=True)


def stop_process(pid):
    """Ends a daemon the run started (by its id) and waits for it."""
    try:
        os.kill(pid, 15)
    except ProcessLookupError:
        return
    for _ in range(100):
        try:
            os.kill(pid, 0)
        except ProcessLookupError:
            return
        time.sleep(0.05)
    try:
        os.kill(pid, 9)
    except ProcessLookupError:
        pass


def run_phase(run, engine, name, s):
    """The checks of one phase through the session s (candidates(word), commit(word, index))."""
    kind, library = run.engine_library(engine)
    if name in ("stock", "stock-again"):
        expect(kind == "libhangul", "the engine answers with libhangul ({})".format(library))
        shown = s.candidates("한국")
        print("한국:", " ".join(shown[:8]), flush=True)
        expect(shown[:5] == STOCK_HAN_GUK, "the word list's candidates of 한국 come first")
        expect(not s.reverse("韓國"), "no candidates for a Hanja word (libhangul has no reverse)")
        if name == "stock":
            expect(not os.path.exists(run.user), "no user dictionary yet")
            run.tool("add", "--at", "0", "한국", "翰國")
            expect("翰國" not in s.candidates("한국"), "stock libhangul ignores a user word")
        else:
            expect("國家" in s.candidates("국가"), "a word the user hid shows again with stock")
        return
    expect(kind == "HanjaDB", "the engine answers with HanjaDB ({})".format(library))
    if name == "edits":
        expect("翰國" in s.candidates("한국"), "a word added before the switch shows")
        latencies = []
        for word in WARM_UP:
            if not s.candidates(word):
                fail("no candidates for " + word)
            latencies.append(s.latency * 1000)
        latencies.sort()
        print("ok: {} look-ups before the outside edits (candidates {:.0f} ms after the Hanja "
              "key, median; {:.0f} ms at most)".format(
                  len(WARM_UP) + 1, latencies[len(latencies) // 2], latencies[-1]), flush=True)
        expect("국가" in s.reverse("國家"), "the reverse direction: 國家 offers 국가")
        run.tool("add", "기건", "氣健")
        poll(s, lambda: "氣健" in s.candidates("기건"), "a new key added from outside")
        run.tool("delete", "국가", "國家")
        run.tool("delete", "국가", "國歌")
        poll(s, lambda: not {"國家", "國歌"} & set(s.candidates("국가")),
             "a main word hidden from outside (국가: 國家, 國歌 deleted)")
        poll(s, lambda: "국가" not in s.reverse("國家"), "the hidden pair gone in reverse too")
        expect("한국" in s.reverse("翰國"), "a user word in the reverse direction")
        run.tool("compact", "--force", run.user, run.user)
        run.tool("add", "전설", "傳設")
        poll(s, lambda: "傳設" in s.candidates("전설"), "a word added after an outside compaction")
        shown = s.candidates("한국")
        expect(s.commit("한국", shown.index("翰國")) == "翰國", "a user word commits")
    elif name == "after-restart":
        shown = s.candidates("국가")
        expect(not {"國家", "國歌"} & set(shown), "hidden words stay hidden after a restart")
        expect("傳設" in s.candidates("전설"), "the words added stay after a restart")
    elif name == "learning":
        expect(os.path.dirname(library).endswith("/hanjadb/libhangul"),
               "the replacement libhangul.so.1 is mapped")
        index = s.candidates("한국").index("韓國")
        expect(index > 0 and s.commit("한국", index) == "韓國", "committed 韓國 with learning on")
        shown = s.candidates("한국")
        print("한국:", " ".join(shown[:6]), flush=True)
        expect(shown[:1] == ["韓國"], "learning moved the committed candidate first")
        run.tool("add", "학생", "學笙")
        poll(s, lambda: "學笙" in s.candidates("학생"), "a word added from outside")
    else:
        fail("no phase " + name)


BACKEND_PHASES = {"preload": ["edits", "restart", "after-restart"], "replacement": ["learning"]}
