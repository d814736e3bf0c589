#!/usr/bin/env python3
"""The benchmarks of `make bench`, printed as one table.

    bench/bench.py BUILD_DIR [SECTION...]      (sections: pacing startup display settings)

The programs of one comparison run interleaved, round after round, in an order
rotated every round, so that a busy moment of the machine falls on each of them
alike. Every figure is the median of its rounds with the first and third
quartiles beside it; a ratio is taken round by round (the figure over the
baseline of the same round), and its median and quartiles are printed too.

A goal is judged on the quartiles, not on the median alone: "yes" when the
whole interquartile range is within the goal, "NO" when it lies wholly outside,
"unclear" when it crosses the goal, for then the noise of the machine decides.
Benchmarks measure: a missed goal is reported, never turned into a failure. The
exit status is non-zero only when a figure could not be measured at all.
BENCH_ROUNDS sets the number of counted rounds (15 by default).
"""

import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

ROUNDS = int(os.environ.get("BENCH_ROUNDS", "15"))
FRAMES = 8
SETTLE_MS = 300
SECTIONS = ("pacing", "startup", "display", "settings")


def loadavg():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def quartiles(values):
    """(first quartile, median, third quartile) of a non-empty list."""
    if len(values) == 1:
        return values[0], values[0], values[0]
    q1, median, q3 = statistics.quantiles(values, n=4, method="inclusive")
    return q1, median, q3


def paired_ratios(figure, baseline):
    """Round-by-round ratios of two lists of the same rounds (None where missing)."""
    return [f / b for f, b in zip(figure, baseline)
            if f is not None and b is not None and b > 0]


def present(values):
    return [v for v in values if v is not None] if values else []


def wait_for(predicate, timeout, step=0.005):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(step)
    return predicate()


def stop(process, timeout=5):
    if process.poll() is None:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(timeout)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def rotated(items, round_number):
    shift = round_number % len(items)
    return items[shift:] + items[:shift]


class Goal:
    """A bound on the figure or on the ratio of a row.

    `low`/`high` bound the values; `every` asks it of every round instead of the
    interquartile range (for a goal that says "in every round")."""

    def __init__(self, text, on="ratio", low=None, high=None, every=False):
        self.text, self.on, self.low, self.high, self.every = text, on, low, high, every

    def within(self, value):
        return ((self.low is None or value >= self.low)
                and (self.high is None or value <= self.high))

    def verdict(self, values):
        if not values:
            return ""
        if self.every:
            return "yes" if all(self.within(v) for v in values) else "NO"
        q1, _, q3 = quartiles(values)
        if self.within(q1) and self.within(q3):
            return "yes"
        if (self.high is not None and q1 > self.high) or (self.low is not None and q3 < self.low):
            return "NO"
        return "unclear"


class Row:
    """One line of the table. `figure` and `baseline` are the values of the rounds
    (None for a round that failed); `ratio` False leaves the ratio out."""

    def __init__(self, group, name, figure, base_name="", baseline=None, goal=None,
                 fmt="{:.1f}", ratio=True):
        self.group, self.name, self.figure = group, name, figure
        self.base_name, self.baseline = base_name, baseline
        self.goal, self.fmt = goal, fmt
        self.ratios = []
        if ratio and figure and baseline:
            if len(figure) == len(baseline):
                self.ratios = paired_ratios(figure, baseline)
            else:
                # Unequal rounds: only the ratio of the medians, without a spread.
                f, b = present(figure), present(baseline)
                if f and b and statistics.median(b) > 0:
                    self.ratios = [statistics.median(f) / statistics.median(b)]

    def cells(self):
        def stats(values, fmt):
            values = present(values)
            if not values:
                return ["n/a", ""]
            q1, median, q3 = quartiles(values)
            return [fmt.format(median), (fmt + "-" + fmt).format(q1, q3)]

        figure = stats(self.figure, self.fmt)
        baseline = stats(self.baseline, self.fmt) if self.base_name else ["", ""]
        ratio = ["", ""]
        if self.ratios:
            q1, median, q3 = quartiles(self.ratios)
            ratio = ["{:.2f}x".format(median),
                     "{:.2f}-{:.2f}".format(q1, q3) if len(self.ratios) > 1 else ""]
        verdict = ""
        if self.goal:
            judged = self.ratios if self.goal.on == "ratio" else present(self.figure)
            verdict = self.goal.verdict(judged)
        return [self.group, self.name, *figure, self.base_name, *baseline, *ratio,
                self.goal.text if self.goal else "", verdict]


HEADER = ["#", "figure", "median", "q1-q3", "baseline", "median", "q1-q3", "ratio", "q1-q3",
          "goal", "met"]
NUMERIC = {2, 3, 5, 6, 7, 8}


def print_table(rows, notes):
    table = [HEADER] + [row.cells() for row in rows]
    widths = [max(len(line[i]) for line in table) for i in range(len(HEADER))]

    def render(line):
        cells = [cell.rjust(widths[i]) if i in NUMERIC else cell.ljust(widths[i])
                 for i, cell in enumerate(line)]
        return "  ".join(cells).rstrip()

    rule = "-" * len(render(HEADER))
    print(rule)
    print(render(HEADER))
    print(rule)
    previous = None
    for row, line in zip(rows, table[1:]):
        if previous is not None and row.group != previous:
            print()
        previous = row.group
        print(render(line))
    print(rule)
    for note in notes:
        print(note)


class Bench:
    def __init__(self, build):
        self.build = build
        self.bench_dir = os.path.join(build, "bench")
        self.tmp = tempfile.mkdtemp(prefix="ktb-bench-")
        self.rows, self.notes, self.errors = [], [], []
        self.sim = None
        self.link = os.path.join(self.tmp, "ttyKTB")
        self.log = os.path.join(self.tmp, "frames.log")
        runtime = os.path.join(self.tmp, "runtime")
        os.mkdir(runtime, 0o700)
        home = os.path.join(self.tmp, "home")
        os.mkdir(home)
        # A home of its own, so that no program reads or writes the user's settings.
        self.env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
                        XDG_RUNTIME_DIR=runtime)

    def program(self, name):
        return os.path.join(self.bench_dir, name)

    def copy_ktbctl(self, folder, ini=None):
        folder = os.path.join(self.tmp, folder)
        os.mkdir(folder)
        shutil.copy2(os.path.join(self.build, "app", "ktbctl"), folder)
        if ini is not None:
            with open(os.path.join(folder, "ktbctl.ini"), "w") as f:
                f.write(ini)
        return os.path.join(folder, "ktbctl")

    def fail(self, what):
        self.errors.append(what)
        print("bench: " + what, file=sys.stderr)

    # -- the simulated module -------------------------------------------------

    def start_sim(self):
        out = open(os.path.join(self.tmp, "ktbsim.out"), "w")
        self.sim = subprocess.Popen(
            [os.path.join(self.build, "tools", "ktbsim", "ktbsim"), "--link", self.link,
             "--log", self.log], stdout=out, stderr=subprocess.STDOUT, env=self.env)
        if not wait_for(lambda: os.path.exists(self.link) and os.path.exists(self.log), 5):
            raise RuntimeError("ktbsim did not start")

    def logged_frames(self):
        with open(self.log) as f:
            return [line.split(maxsplit=1) for line in f.read().splitlines() if line.strip()]

    # -- 1. pacing on the wire ------------------------------------------------

    def paced_run(self, command, ends_itself, env):
        """Runs one sender and returns the (time us, hex) of the frames it sent."""
        before = len(self.logged_frames())
        with open(os.path.join(self.tmp, "sender.err"), "w+") as err:
            process = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=err)
            arrived = wait_for(lambda: len(self.logged_frames()) >= before + FRAMES, 10)
            if ends_itself:
                try:
                    process.wait(10)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
            else:
                # The program stays open once it has sent; SIGTERM ends it unsaved.
                stop(process)
            err.seek(0)
            complaint = err.read().strip()
        frames = self.logged_frames()[before:]
        if not arrived or len(frames) != FRAMES:
            raise RuntimeError("{} sent {} frames, not {}{}".format(
                os.path.basename(command[0]), len(frames), FRAMES,
                ": " + complaint if complaint else ""))
        return [(int(t), hexes) for t, hexes in frames]

    def pacing(self):
        ktbctl = self.copy_ktbctl(
            "send", "[General]\nSend=1\n[Ports]\nCOM1={}\n".format(self.link))
        writer = [self.program("bench_pacewriter"), self.link]
        headless = dict(self.env, QT_QPA_PLATFORM="offscreen")
        senders = [("ktbctl", [ktbctl], False), ("writer", writer, True)]
        # Per round: the median gap, the largest gap, and first to last frame.
        found = {name: {"gap": [], "worst": [], "span": []} for name, _, _ in senders}
        sent = set()
        try:
            for round_number in range(ROUNDS):
                for name, command, ends in rotated(senders, round_number):
                    frames = self.paced_run(command, ends, headless)
                    sent.add(tuple(hexes for _, hexes in frames))
                    times = [t for t, _ in frames]
                    gaps = [(b - a) / 1000 for a, b in zip(times, times[1:])]
                    found[name]["gap"].append(statistics.median(gaps))
                    found[name]["worst"].append(max(gaps))
                    found[name]["span"].append((times[-1] - times[0]) / 1000)
        except (RuntimeError, subprocess.TimeoutExpired) as error:
            self.fail("pacing: {}".format(error))
        if len(sent) > 1:
            self.fail("pacing: the program and the writer sent different frames")

        ours, naive = found["ktbctl"], found["writer"]
        writer_name = "sleep_for(100ms) writer"
        self.rows += [
            Row("1", "median frame gap of a run, ktbctl [ms]", ours["gap"], writer_name,
                naive["gap"], Goal("100.0-100.5", "figure", 100.0, 100.5), "{:.2f}", False),
            Row("1", "largest frame gap of a run, ktbctl [ms]", ours["worst"], writer_name,
                naive["worst"], Goal("< 101", "figure", high=101.0), "{:.2f}", False),
            Row("1", "first to last frame, ktbctl [ms]", ours["span"], writer_name,
                naive["span"], Goal("700.0-703.5 (7 gaps)", "figure", 700.0, 703.5), "{:.2f}",
                False),
        ]
        self.notes.append(
            "1: the program's start-up send (QT_QPA_PLATFORM=offscreen) and the writer in "
            "turns, {} rounds of {} gaps each, as ktbsim logs their arrival: a frame read late "
            "makes its gap longer and the next one shorter".format(ROUNDS, FRAMES - 1))

    # -- 2. start-up and memory -----------------------------------------------

    def start_xvfb(self):
        read_end, write_end = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24",
             "-nolisten", "tcp"], pass_fds=(write_end,), stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as f:
            number = f.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not start")
        return ":" + number

    def first_map(self, firstmap, name, command, env):
        """One run; a run that fails is tried once more before it counts as failed."""
        fields = self.first_map_once(firstmap, command, env)
        if isinstance(fields, str):
            fields = self.first_map_once(firstmap, command, env)
        if isinstance(fields, str):
            self.fail("start-up: {}: {}".format(name, fields))
            return None
        return fields

    def first_map_once(self, firstmap, command, env):
        """The fields printed by bench_firstmap, or why there are none."""
        try:
            done = subprocess.run([firstmap, str(SETTLE_MS)] + command, env=env,
                                  capture_output=True, text=True, timeout=40)
        except subprocess.TimeoutExpired:
            return "timed out"
        fields = dict(part.split("=", 1) for part in done.stdout.split() if "=" in part)
        if done.returncode != 0 or any(k not in fields for k in ("map_us", "hwm_kb", "cpu_us")):
            return done.stderr.strip()[-200:] or "exit status {}".format(done.returncode)
        return fields

    def startup(self):
        firstmap = self.program("bench_firstmap")
        if not os.path.exists(firstmap):
            self.fail("start-up: bench_firstmap was not built (Xlib headers missing?)")
            return
        display = self.start_xvfb()
        env = dict(self.env, DISPLAY=display)
        env.pop("QT_QPA_PLATFORM", None)
        env.pop("WAYLAND_DISPLAY", None)
        text, bare = "text window", "bare window"
        programs = [
            (text, [self.program("bench_text_window")]),
            ("ktbctl", [self.copy_ktbctl("plain")]),
            (bare, [self.program("bench_minimal_window")]),
            ("cutecom", ["cutecom"]),
            ("gtkterm", ["gtkterm", "--port", self.link, "--speed", "19200"]),
        ]
        for name, command in programs:
            if not shutil.which(command[0]):
                self.fail("start-up: {} is not installed".format(name))
        programs = [(name, cmd) for name, cmd in programs if shutil.which(cmd[0])]
        # Indexed by round; None where a run failed, so that rounds stay paired.
        results = {name: {"map": [], "cpu": [], "rss": []} for name, _ in programs}
        try:
            # The first round fills caches and is not counted.
            for round_number in range(ROUNDS + 1):
                for name, command in rotated(programs, round_number):
                    fields = self.first_map(firstmap, name, command, env)
                    if round_number == 0:
                        continue
                    results[name]["map"].append(int(fields["map_us"]) / 1000 if fields else None)
                    results[name]["cpu"].append(int(fields["cpu_us"]) / 1000 if fields else None)
                    results[name]["rss"].append(int(fields["hwm_kb"]) / 1024 if fields else None)
        finally:
            stop(self.xvfb)

        def of(name, key):
            return results.get(name, {}).get(key)

        for key, label, goal in (
                ("map", "first map [ms]", Goal("<= 1.05x", high=1.05)),
                ("cpu", "processor time [ms]", Goal("<= 1.05x", high=1.05)),
                ("rss", "peak resident [MiB]",
                 Goal("lower in every round", high=0.9999, every=True))):
            ours = of("ktbctl", key)
            self.rows.append(Row("2", "{}: ktbctl".format(label), ours, text, of(text, key), goal))
            self.rows.append(Row("2", "{}: ktbctl".format(label), ours, bare, of(bare, key)))
            for peer in ("cutecom", "gtkterm"):
                self.rows.append(Row("2", "{}: ktbctl".format(label), ours, peer, of(peer, key),
                                     Goal("< 0.50x", high=0.5)))
        self.notes.append(
            "2: Xvfb with no window manager; time from fork to the MapNotify of the first "
            "top-level window (Xlib, SubstructureNotify on the root); VmHWM {} ms after the "
            "map, when the program is ended; processor time: user + system over the program's "
            "whole run, which waiting for a busy processor does not inflate; {} counted rounds after one warm-up, the five programs in turns; the text "
            "window shows a label, a line edit and a list, the bare window nothing".format(
                SETTLE_MS, ROUNDS))

    # -- 3. response display and 4. settings ------------------------------------

    def samples_of(self, name, arguments=(), extra_env=None, timeout=900):
        """Runs a benchmark program; returns {label: [values]} of its output."""
        env = dict(self.env, **(extra_env or {}))
        done = subprocess.run([self.program(name), *arguments], env=env, capture_output=True,
                              text=True, timeout=timeout)
        if done.returncode != 0:
            self.fail("{}: {}".format(name, done.stderr.strip()[-300:]))
        lines = (line.split() for line in done.stdout.splitlines() if line.strip())
        return {fields[0]: [float(v) for v in fields[1:]] for fields in lines}

    def display(self):
        found = self.samples_of("bench_response", [str(ROUNDS)],
                                {"QT_QPA_PLATFORM": "offscreen"})

        def ms(label):
            return [v / 1000 for v in found.get(label, [])]

        ideal_name = "ideal: inserted at once"
        for kib in (1, 16, 64, 256):
            reads = found.get("program_{}_reads".format(kib), [0])
            name = "show {} KiB, ktbctl [ms] ({:.0f} reads)".format(kib, statistics.median(reads))
            self.rows.append(Row("3", name, ms("program_{}_us".format(kib)), ideal_name,
                                 ms("ideal_{}_us".format(kib)), Goal("<= 3.0x", high=3.0),
                                 "{:.2f}"))
        for kib in (1, 16, 64, 256):
            self.rows.append(Row("3", "show {} KiB, stock box, insert per read [ms]".format(kib),
                                 ms("stock_{}_us".format(kib)), ideal_name,
                                 ms("ideal_{}_us".format(kib)), fmt="{:.2f}"))
        # Growth: linear is 16 from 16 to 256 KiB, round by round.
        ours = paired_ratios(found.get("program_256_us", []), found.get("program_16_us", []))
        ideal = paired_ratios(found.get("ideal_256_us", []), found.get("ideal_16_us", []))
        self.rows.append(Row("3", "256 KiB / 16 KiB, ktbctl (linear: 16)", ours,
                             "ideal", ideal, Goal("<= 24", "figure", high=24.0), ratio=False))
        self.notes.append(
            "3: a burst written to the far end of a pseudo-terminal pair, until every byte is in "
            "the response box, laid out and painted (offscreen), events running as in the "
            "program and the box focused; a read takes at most one terminal queue (4095 "
            "bytes). Ideal: the same text inserted at once into a stock QPlainTextEdit of the "
            "same make; stock box, insert per read: the same, one insert per 4095 bytes with "
            "events between (256 KiB: {} rounds only). {} rounds, the three in turns".format(
                min(3, ROUNDS), ROUNDS))

    def settings(self):
        found = self.samples_of("bench_settings")
        us = found.get("tinifile_load_us"), found.get("qsettings_load_us")
        saves = [[v / 1000 for v in found.get(label, [])]
                 for label in ("tinifile_save_us", "qsettings_save_us")]
        self.rows += [
            Row("4", "load, 5x ReadInteger [us]", us[0], "QSettings, 5 values", us[1],
                Goal("< 1000 us", "figure", high=1000.0)),
            Row("4", "save, 5x WriteInteger [ms]", saves[0], "QSettings, 5 values + sync",
                saves[1], Goal("< 100 ms", "figure", high=100.0), "{:.2f}"),
        ]
        self.notes.append(
            "4: {} loads and {} saves of a 10-line ktbctl.ini in the build folder's file "
            "system, ours and QSettings in turns; each WriteInteger replaces the file "
            "(fsync + rename), QSettings writes once per sync and keeps a parsed copy between "
            "loads".format(len(us[0] or []), len(saves[0])))

    def run(self, sections):
        print("bench: load average {} at start, {} cores; {} rounds a comparison, order "
              "rotated each round".format(loadavg(), os.cpu_count(), ROUNDS), flush=True)
        steps = {"pacing": self.pacing, "startup": self.startup, "display": self.display,
                 "settings": self.settings}
        try:
            # The pacing peer, and the port gtkterm opens at start-up.
            self.start_sim()
            for title in sections:
                before = loadavg()
                print("bench: {}...".format(title), flush=True)
                try:
                    steps[title]()
                except (RuntimeError, OSError, subprocess.SubprocessError) as error:
                    self.fail("{}: {}".format(title, error))
                self.notes.append("   load average during {}: {} before, {} after".format(
                    title, before, loadavg()))
        finally:
            if self.sim:
                stop(self.sim)
            shutil.rmtree(self.tmp, ignore_errors=True)
        self.notes.append(
            "met: yes = the interquartile range of the judged value (ratio, or figure where "
            "the goal names a unit) is within the goal; NO = wholly outside; unclear = it "
            "crosses the goal. Load average (1, 5, 15 min) at the end: {}, {} cores".format(
                loadavg(), os.cpu_count()))
        print_table(self.rows, self.notes)
        return 1 if self.errors else 0


if __name__ == "__main__":
    if len(sys.argv) < 2 or any(s not in SECTIONS for s in sys.argv[2:]):
        sys.exit("usage: bench.py BUILD_DIR [{}...]".format("|".join(SECTIONS)))
    chosen = [s for s in SECTIONS if s in sys.argv[2:]] or list(SECTIONS)
    sys.exit(Bench(os.path.abspath(sys.argv[1])).run(chosen))
