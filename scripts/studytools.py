"""What the study and benchmark programs of scripts/ and bench/ share: finding the build's
programs, reading options, the master seed, running jobs in parallel (stopped whole by Ctrl-C or
SIGTERM), and the line of a report that names the command and the commit that made it.

A program starts with `tools = studytools.Tools("scripts/name.sh")`: its messages then begin with
that name, and SIGTERM unwinds like Ctrl-C so that temporary folders are removed.
Standard library only.
"""
import argparse
import concurrent.futures
import os
import random
import shlex
import signal
import subprocess
import sys
import tempfile
import threading
import time
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


class StudyParser(argparse.ArgumentParser):
    """argparse with the project's rules: no abbreviated options (a mistyped one is refused, not
    taken for another) and help text kept as written. An unknown option ends the program with
    argparse's status 2; a value out of its domain (Tools.whole and the like) with status 1."""

    def __init__(self, prog, description, epilog=None):
        super().__init__(prog=prog, description=description, epilog=epilog, allow_abbrev=False,
                         formatter_class=argparse.RawDescriptionHelpFormatter)


def switch(value):
    """A switch given as --name (on) or --name=VALUE (off, false and 0 are off)."""
    return value not in ("off", "false", "0")


def crc_seed(text):
    """A seed in 1 ... 2^31 - 2 named by a text (the master seed and the job's place in the study):
    a job keeps its seed when other jobs are added or left out."""
    return 1 + zlib.crc32(text.encode()) % 2147483646


def master_random(seed):
    """The one generator from which a study draws its plan (true values and every job's seed)."""
    return random.Random(seed)


class Stopped(Exception):
    """Raised in a job that starts a program after the study was told to stop."""


class Tools:
    """One program's name (for its messages and its command line) and the programs it runs."""

    def __init__(self, name):
        self.name = name  # as the user calls it, e.g. scripts/nulls-study.sh
        self.short = os.path.basename(name)
        self.live = set()  # programs running now, stopped together on Ctrl-C
        self.lock = threading.Lock()
        self.stopping = threading.Event()
        signal.signal(signal.SIGTERM, signal.default_int_handler)

    # ---- messages and options -------------------------------------------------------------
    def fail(self, message):
        sys.exit("%s: %s" % (self.short, message))

    def say(self, message):
        print("%s: %s" % (self.short, message), file=sys.stderr, flush=True)

    def parser(self, description, epilog=None):
        return StudyParser(self.name, description, epilog)

    def whole(self, value, name, low=0):
        """The whole number of option --name, at least low."""
        try:
            v = int(value)
        except (TypeError, ValueError):
            self.fail("--%s must be a whole number (%r given)" % (name, value))
        if v < low:
            self.fail("--%s must be at least %d (%d given)" % (name, low, v))
        return v

    def numbers(self, value, name, kind=float):
        """The comma-separated numbers of option --name."""
        try:
            return [kind(x) for x in value.split(",") if x != ""]
        except ValueError:
            self.fail("--%s must be numbers separated by commas (%r given)" % (name, value))

    def words(self, value, name, allowed):
        """The comma-separated names of option --name, each one of allowed, at least one."""
        got = [w for w in value.split(",") if w]
        if not got or any(w not in allowed for w in got):
            self.fail("--%s lists %s (%r given)" % (name, " and/or ".join(allowed), value))
        return got

    def command_line(self, argv, drop=()):
        """The command as a report names it; arguments starting with one of drop (where files go,
        how many jobs) are left out."""
        return " ".join([self.name] + [shlex.quote(a) for a in argv if not a.startswith(tuple(drop))])

    # ---- the build ------------------------------------------------------------------------
    def programs(self, build, names):
        """The paths of the named programs in the folder build (relative to the project's root
        unless absolute); stops with a message when one is missing."""
        d = build if os.path.isabs(build) else os.path.join(ROOT, build)
        paths = []
        for name in names:
            p = os.path.join(d, name)
            if not os.access(p, os.X_OK):
                self.fail("%s not found; build first (cmake -S . -B build && cmake --build build)" % p)
            paths.append(p)
        return paths

    def beside(self, binary, names):
        """The named programs in the folder of binary (a path to a varnow)."""
        return self.programs(os.path.dirname(os.path.abspath(binary)), names)

    # ---- running programs -----------------------------------------------------------------
    def start(self, cmd, **kw):
        """Popen that the study stops on Ctrl-C; raises Stopped when the study is stopping."""
        with self.lock:
            if self.stopping.is_set():
                raise Stopped()
            p = subprocess.Popen(cmd, **kw)
            self.live.add(p)
        return p

    def forget(self, p):
        """Takes p, started by start and waited for by the caller, off the running programs."""
        with self.lock:
            self.live.discard(p)

    def finish(self, p):
        """Waits for p; returns its CPU seconds (user + system, from the kernel)."""
        _, status, usage = os.wait4(p.pid, 0)
        p.returncode = os.waitstatus_to_exitcode(status)
        with self.lock:
            self.live.discard(p)
        if self.stopping.is_set():
            raise Stopped()
        return usage.ru_utime + usage.ru_stime

    def run(self, cmd, cwd=None, output=False):
        """Runs cmd; returns (its standard output when output, else None, its CPU seconds). A
        failure raises RuntimeError with the end of its standard error and the command."""
        with tempfile.TemporaryFile(mode="w+") as err:
            p = self.start(cmd, cwd=cwd, stdin=subprocess.DEVNULL,
                           stdout=subprocess.PIPE if output else subprocess.DEVNULL, stderr=err,
                           text=True)
            out = None
            if output:
                out = p.stdout.read()
                p.stdout.close()
            cpu = self.finish(p)
            err.seek(0)
            message = err.read()
        if p.returncode != 0:
            raise RuntimeError("failed (%d): %s\n  %s" % (p.returncode, message.strip()[-400:],
                                                          " ".join(cmd)))
        return out, cpu

    def summary_table(self, summary_bin, stems, options=()):
        """varnow-summary --tsv of the runs stems: {parameter: {column: text}} ("NA" kept)."""
        out, _ = self.run([summary_bin, "--tsv", "--no-tables"] + list(options) + ["--"] + list(stems),
                          output=True)
        lines = [line.split("\t") for line in out.splitlines() if line.strip()]
        return {row[0]: dict(zip(lines[0], row)) for row in lines[1:]}

    def stop(self):
        """Stops every running program and lets no new one start. The signal goes by pid: a
        poll() here would reap a child that another thread's wait4 is waiting for. A program
        started in a session of its own (start_new_session) is stopped with its whole group:
        Ctrl-C at the terminal does not reach it."""
        with self.lock:
            self.stopping.set()
            for p in self.live:
                try:
                    if os.getpgid(p.pid) == p.pid:
                        os.killpg(p.pid, signal.SIGTERM)
                    else:
                        os.kill(p.pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass

    def parallel(self, work, items, jobs, what="jobs", every=20):
        """work(item) for every item, jobs at a time; the results in the order of items. Progress
        goes to standard error about every total/every items (none when what is None). Ctrl-C or a failing job stops every
        running program and the jobs not started, then raises (Ctrl-C as KeyboardInterrupt)."""
        items = list(items)
        total = len(items)
        results = [None] * total
        started = time.time()
        pool = concurrent.futures.ThreadPoolExecutor(max_workers=max(1, jobs))
        futures = {pool.submit(work, item): i for i, item in enumerate(items)}
        try:
            for done, f in enumerate(concurrent.futures.as_completed(futures), 1):
                results[futures[f]] = f.result()
                if what and (done % max(1, total // every) == 0 or done == total):
                    self.say("%d of %d %s, %.0f s" % (done, total, what, time.time() - started))
        except BaseException:
            for f in futures:
                f.cancel()
            self.stop()
            pool.shutdown(wait=True)
            raise
        pool.shutdown(wait=True)
        return results


# ---- reports ------------------------------------------------------------------------------
def source_tree(exclude_docs=True):
    """The commit of the project's folder (git describe), with "-dirty" when a tracked file
    differs from it; with exclude_docs, changes under docs/ do not count (the reports a study
    writes there are no change of the code it tests). "unknown" outside a git checkout."""
    try:
        commit = subprocess.run(["git", "-C", ROOT, "describe", "--always"], capture_output=True,
                                text=True, check=True).stdout.strip()
        paths = ["--", ".", ":(exclude)docs"] if exclude_docs else []
        changed = subprocess.run(["git", "-C", ROOT, "diff", "--quiet", "HEAD"] + paths,
                                 capture_output=True).returncode
    except (OSError, subprocess.CalledProcessError):
        return "unknown"
    return commit + ("-dirty" if changed != 0 else "")


def number(text):
    """A number of varnow-summary's table, NA (or nothing) as nan."""
    return float("nan") if text in ("NA", "") else float(text)


def made_by(command_line, tree=None):
    """The opening line of a generated report: the command and the commit that made it."""
    return "Made by `%s` at commit `%s`." % (command_line, tree or source_tree())


def write_report(path, text):
    """Writes text to path whole or not at all (a temporary file renamed over it)."""
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    tmp = path + ".tmp"
    with open(tmp, "w") as f:
        f.write(text)
    os.replace(tmp, path)
