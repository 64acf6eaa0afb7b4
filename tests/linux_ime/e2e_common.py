"""What the input-method end-to-end clients share: arguments, checks, the session runner."""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile


def fail(message):
    print("FAIL: " + message, flush=True)
    sys.exit(1)


def expect(condition, what):
    print(("ok: " if condition else "FAIL: ") + what, flush=True)
    if not condition:
        sys.exit(1)


def parse_args(wrapper_help):
    p = argparse.ArgumentParser()
    p.add_argument("--mode", choices=["stock", "preload", "replacement"], required=True)
    p.add_argument("--hanjadb", required=True, help="the hanjadb tool")
    p.add_argument("--main", required=True, help="the main dictionary")
    p.add_argument("--wrapper", help=wrapper_help)
    p.add_argument("--replacement-dir", help="folder of the replacement libhangul.so.1")
    p.add_argument("--scratch", help="(internal) the scratch folder of the sessions")
    p.add_argument("--session", type=int, help="(internal) run one session in this process")
    return p.parse_args()


def run_sessions(args, script, prefix):
    """In the first process: runs session 1 (and, with the backend, session 2: learning) each
    in a client process of its own sharing one scratch folder, removed at the end, and returns
    the exit status. In a session's process: returns None."""
    if args.session is not None:
        return None
    scratch = tempfile.mkdtemp(prefix=prefix)
    try:
        for session in (1, 2) if args.mode != "stock" else (1,):
            r = subprocess.run([sys.executable, os.path.abspath(script)] + sys.argv[1:] +
                               ["--scratch", scratch, "--session", str(session)])
            if r.returncode != 0:
                return r.returncode
        return 0
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def user_dictionary(home):
    """The user dictionary the tool and the backend use by default under home."""
    return os.path.join(home, ".local", "share", "hanjadb", "user.dic")


def tool_runner(args, user, env):
    """A function running `hanjadb WORDS...` on the test's dictionaries, as another terminal."""
    def tool(*words):
        subprocess.run([args.hanjadb, "--main", args.main, "--user", user, "--quiet"] + list(words),
                       check=True, env=env)
    return tool
