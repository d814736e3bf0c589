#!/usr/bin/env python3
"""ktbsend.exe under Wine, end to end.

    ktbsend_line.py KTBSEND_EXE SCENARIO

Copies ktbsend.exe into a folder of the test's own on the prefix's drive C:, with
its settings file beside it where the scenario wants one, maps COM names of the
prefix ($WINEPREFIX) to pseudo-terminals as winlink_line.py does, and plays the
transmitter module on the other side. Checks the bytes on the line, the pauses as
cumulative lower bounds, standard output and standard error byte for byte, the exit
status, and that the settings file is only read. Every failed check is printed as
"FAIL: ..."; where Wine is known to differ from Windows, "WINE: ...".
Exit status 0 when every check passed.
"""

import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import winlink_line  # noqa: E402  (the peer's pseudo-terminal and its session)
from winlink_line import Run, arrival_of, echo_frames, run_probe  # noqa: E402

PAUSE = 0.100  # seconds after every frame
NAMESPACE = "\\\\.\\"


def sequence(hex_pass):
    return bytes.fromhex(hex_pass) * 2


# The example of the issue: 87500 kHz, 88 dBuV, no pre-emphasis.
EXAMPLE = sequence("01 22 2E 02 58 00 03 00 00 04 00 02")
EXAMPLE_OPTIONS = ["--frequency", "87500", "--level", "88", "--preemphasis", "none"]


def ini(*lines, bom=False):
    """A settings file as Windows editors write it: CRLF line ends."""
    return (b"\xef\xbb\xbf" if bom else b"") + b"".join(line.encode() + b"\r\n" for line in lines)


def hex_shown(data):
    """Bytes as the response box and standard output show them."""
    return "".join(f"{byte:02X} " for byte in data)


def error_line_pattern(line):
    """Standard error as exactly this one line, "@TIME@" standing for a time of day."""
    escaped = re.escape("ktbsend: " + line + "\n")
    return re.compile(escaped.replace(re.escape("@TIME@"), r"\d\d:\d\d:\d\d") + r"\Z")


class Folder:
    """ktbsend.exe in a folder of its own on drive C:, as an installation has it."""

    def __init__(self, exe, settings=None):
        drive_c = os.path.join(os.environ["WINEPREFIX"], "drive_c")
        self.path = tempfile.mkdtemp(prefix="ktbsend-", dir=drive_c)
        self.windows_path = "C:\\" + os.path.basename(self.path)
        self.exe = os.path.join(self.path, "ktbsend.exe")
        shutil.copyfile(exe, self.exe)
        self.ini = os.path.join(self.path, "ktbctl.ini")
        self.settings = settings
        if settings is not None:
            with open(self.ini, "wb") as file:
                file.write(settings)
        self.entries = sorted(os.listdir(self.path))

    def file(self, name, content=None):
        """A file beside the program; its Windows path."""
        with open(os.path.join(self.path, name), "wb") as file:
            file.write(content or b"")
        self.entries = sorted(os.listdir(self.path))
        return self.windows_path + "\\" + name

    def check_untouched(self, run):
        if self.settings is not None:
            with open(self.ini, "rb") as file:
                run.check(file.read() == self.settings, "the settings file was changed")
        entries = sorted(os.listdir(self.path))
        run.check(entries == self.entries, f"the program's folder holds {entries}")

    def remove(self):
        shutil.rmtree(self.path, ignore_errors=True)


def environment():
    # Wine turns the Unix arguments into the Windows command line by the locale's
    # character set: a UTF-8 one keeps every name.
    return {"LANG": "C.UTF-8", "LC_ALL": "C.UTF-8"}


def run_tool(folder, port, args, peer=True, on_bytes=echo_frames, on_idle=None):
    """ktbsend.exe with `args`; `port` mapped to a pseudo-terminal peer (or, with
    peer=False, to nothing)."""
    return run_probe(None, None, port, on_bytes=on_bytes, on_idle=on_idle, peer=peer,
                     command=[folder.exe] + args, env=environment())


def open_watch():
    """The last moment the peer still saw its own line speed: the open puts the line
    settings on the port before the first frame goes out, so that moment comes before
    the first frame's pause starts (when the peer saw the first frame can come later)."""
    state = {"speed": None, "before_open": None, "changed": False}

    def watch(_run, master, now):
        speed = winlink_line.line_speed(master)
        if state["speed"] is None:
            state["speed"] = speed
        if state["changed"]:
            return
        if speed == state["speed"]:
            state["before_open"] = now
        else:
            state["changed"] = True

    return state, watch


def check_pauses(run, opened, expected_frames):
    """Frame k no earlier than k pauses after a moment before the open."""
    start = opened["before_open"]
    if not run.check(opened["changed"] and start is not None,
                     "the open changed no line setting the peer sees"):
        return
    margins = []
    for k in range(expected_frames):
        when = arrival_of(run, 3 * k + 1)
        if when is None:
            continue
        margins.append(1000 * (when - start - k * PAUSE))
        run.check(when >= start + k * PAUSE,
                  f"frame {k} began {1000 * (when - start):.1f} ms after the open, "
                  f"before its {k} pauses of 100 ms")
    if margins:
        print(f"  pauses: each frame {min(margins):.2f} ms or more after its share of them")


def check_output(run, name, status, out, err):
    """The exit status, standard output byte for byte and standard error against a
    pattern of one line ("" for none)."""
    run.check(run.status == status, f"{name}: exit status {run.status}, expected {status}")
    run.check(run.stdout == out, f"{name}: standard output {run.stdout!r}, expected {out!r}")
    got = run.stderr.decode(errors="replace")
    if err == "":
        run.check(got == "", f"{name}: standard error {got!r}, expected nothing")
    else:
        run.check(error_line_pattern(err).match(got) is not None,
                  f"{name}: standard error {got!r}, expected 'ktbsend: {err}'")


def merged(runs):
    total = Run(None, None, None)
    for run in runs:
        total.failures += run.failures
        total.lines += run.lines
    return total


# The scenarios ------------------------------------------------------------------


def sends(exe):
    """Each row one send against a module that echoes every frame (or says nothing):
    the bytes, the pauses, the replies on standard output, the summary on standard
    error, exit status 0, and the settings file only read."""
    other = ini("[General]", "Frequency=76000", "Level=88", "Preemphasis=0", "PortNum=2")
    rows = [
        # name, settings beside the program, options, port mapped, bytes, summary
        ("the issue's example: options over the file's values, the file's port",
         ini("[General]", "Frequency=100000", "Level=115", "Preemphasis=1", "PortNum=4"),
         EXAMPLE_OPTIONS, "COM5", EXAMPLE,
         "87500 kHz, 88 dBuV, no pre-emphasis to COM5 (\\\\.\\COM5)"),
        ("every value from the file beside the program, with a byte-order mark",
         ini("[General]", "Frequency=108000", "Level=120", "Preemphasis=1", "PortNum=5",
             bom=True),
         [], "COM6", sequence("01 2A 30 02 78 00 03 00 00 04 00 01"),
         "108000 kHz, 120 dBuV, 50 us (EU, JP) to COM6 (\\\\.\\COM6)"),
        ("--settings names another file by its Windows path",
         ini("[General]", "Frequency=100000", "PortNum=0"),
         ["--settings", "@OTHER@"], "COM3", sequence("01 1D B0 02 58 00 03 00 00 04 00 00"),
         "76000 kHz, 88 dBuV, 75 us (US) to COM3 (\\\\.\\COM3)"),
        ("no settings file: the window's defaults, a COM name past the list",
         None, ["--port", "com12"], "COM12", sequence("01 27 10 02 73 00 03 00 00 04 00 00"),
         "100000 kHz, 115 dBuV, 75 us (US) to COM12 (\\\\.\\COM12)"),
        ("a device by its name in the namespace, a module that says nothing",
         None, ["--port", NAMESPACE + "COM13"] + EXAMPLE_OPTIONS, "COM13", EXAMPLE,
         "87500 kHz, 88 dBuV, no pre-emphasis to COM13 (\\\\.\\COM13)"),
    ]
    runs = []
    for name, settings, options, port, expected, summary in rows:
        print(f"row: {name}")
        folder = Folder(exe, settings)
        try:
            args = [folder.file("other.ini", other) if a == "@OTHER@" else a for a in options]
            silent = "says nothing" in name
            opened, watch_open = open_watch()
            run = run_tool(folder, port, args, on_bytes=None if silent else echo_frames,
                           on_idle=watch_open)
            run.check(bytes(run.received) == expected,
                      f"{name}: the line carried {run.received.hex(' ')}, "
                      f"expected {expected.hex(' ')}")
            check_pauses(run, opened, 8)
            out = b"" if silent else (hex_shown(expected) + "\n").encode()
            reply = "no reply" if silent else "24 received"
            check_output(run, name, 0, out,
                         f"Sent {summary} at @TIME@: 24 of 24 bytes, {reply}")
            folder.check_untouched(run)
            runs.append(run)
        finally:
            folder.remove()
    return merged(runs)


def late_replies(exe):
    """--wait keeps listening after the last frame: a reply that comes well after it is
    printed too, after the echoes, in one line."""
    folder = Folder(exe, ini("[General]", "PortNum=1"))
    late = bytes.fromhex("FE ED")
    state = {}

    def echo_then_late(run, master, data):
        echo_frames(run, master, data)
        if len(run.received) >= 24 and "last" not in state:
            state["last"] = time.monotonic()

    def answer_late(run, master, now):
        # Later than the sequence's own look after its last pause.
        if "last" in state and "late" not in state and now >= state["last"] + 4 * PAUSE:
            state["late"] = now
            os.write(master, late)

    try:
        run = run_tool(folder, "COM2", ["--wait", "1500"], on_bytes=echo_then_late,
                       on_idle=answer_late)
    finally:
        folder.remove()
    expected = sequence("01 27 10 02 73 00 03 00 00 04 00 00")
    run.check(bytes(run.received) == expected, f"the line carried {run.received.hex(' ')}")
    run.check("late" in state, "the late reply was never sent")
    check_output(run, "--wait", 0, (hex_shown(expected + late) + "\n").encode(),
                 "Sent 100000 kHz, 115 dBuV, 75 us (US) to COM2 (\\\\.\\COM2) at @TIME@: "
                 "24 of 24 bytes, 26 received")
    if "last" in state:
        run.check(run.ended >= state["last"] + 1.5, "the program did not listen for 1500 ms")
    return run


def failures(exe):
    """Each failure with its one line on standard error, its exit status, nothing on
    standard output and nothing on the line: ports that reach nothing (1), options
    refused (2), --settings that names no settings file (2)."""
    big = b"[General]\r\n" + b";" * (8 << 20) + b"\r\n"
    rows = [
        # name, settings beside the program, options, peer on COM5, status, message
        ("a COM number mapped to nothing", None, ["--port", "COM7"], False, 1,
         "COM7 (\\\\.\\COM7): Specified device not found (COM7)."),
        ("the file's port past the list: COM0", ini("[General]", "PortNum=9"), [], True, 1,
         "COM0 (no device): Specified device not found (COM0)."),
        ("a device name mapped to nothing", None, ["--port", NAMESPACE + "COM21"], False, 1,
         "COM21 (\\\\.\\COM21): Specified device not found (COM21)."),
        ("a frequency between the steps", None, ["--port", "COM5", "--frequency", "87505"],
         True, 2, "--frequency takes a multiple of 10 from 76000 to 108000 (kHz), not '87505' "
         "(see ktbsend --help)"),
        ("a Linux device path", None, ["--port", "/dev/ttyS0"], True, 2,
         "--port takes COM1 to COM9, a higher COM name such as COM12, or a device name "
         "starting with '\\\\.\\', not '/dev/ttyS0' (see ktbsend --help)"),
        ("an unknown option", None, ["--port", "COM5", "--bogus"], True, 2,
         "unrecognized option '--bogus' (see ktbsend --help)"),
        ("--settings a folder", None, ["--port", "COM5", "--settings", "@FOLDER@"], True, 2,
         "--settings: cannot read '@FOLDER@': not a regular file (see ktbsend --help)"),
        ("--settings a device", None, ["--port", "COM5", "--settings", "NUL"], True, 2,
         "--settings: cannot read 'NUL': not a regular file (see ktbsend --help)"),
        ("--settings over 8 MiB", None, ["--port", "COM5", "--settings", "@BIG@"], True, 2,
         "--settings: cannot read '@BIG@': larger than 8 MiB (see ktbsend --help)"),
        # Wine's text for a missing file; Windows has its own words.
        ("--settings missing, a name beyond ASCII", None,
         ["--port", "COM5", "--settings", "@FOLDER@\\nö-such.ini"], True, 2,
         "--settings: cannot read '@FOLDER@\\nö-such.ini': File not found (see ktbsend --help)"),
    ]
    runs = []
    for name, settings, options, peer, status, message in rows:
        print(f"row: {name}")
        folder = Folder(exe, settings)
        try:
            names = {"@FOLDER@": folder.windows_path}
            if any("@BIG@" in a for a in options):
                names["@BIG@"] = folder.file("big.ini", big)
            for key, value in names.items():
                options = [a.replace(key, value) for a in options]
                message = message.replace(key, value)
            run = run_tool(folder, "COM5", options, peer=peer)
            run.check(not run.received, f"{name}: the line carried {run.received.hex(' ')}")
            check_output(run, name, status, b"", message)
            folder.check_untouched(run)
            runs.append(run)
        finally:
            folder.remove()
    return merged(runs)


def opens_nothing(exe):
    """--dry-run prints the eight frames and opens nothing; --help and --version; the
    lines end in "\\n" alone, as on Linux."""
    folder = Folder(exe, ini("[General]", "Frequency=100000", "PortNum=4"))
    frames = [EXAMPLE[i:i + 3].hex(" ").upper() for i in range(0, 24, 3)]
    runs = []
    try:
        run = run_tool(folder, "COM5", ["--dry-run"] + EXAMPLE_OPTIONS)
        run.check(not run.received, f"the dry run put {run.received.hex(' ')} on the line")
        check_output(run, "--dry-run", 0, ("\n".join(frames) + "\n").encode(), "")
        runs.append(run)
        for option, starts in (("--help", b"Usage: ktbsend [OPTION]...\n"),
                               ("--version", b"ktbsend (ktbctl) ")):
            run = run_tool(folder, "COM5", [option])
            run.check(run.status == 0, f"{option}: exit status {run.status}")
            run.check(run.stdout.startswith(starts), f"{option}: {run.stdout[:80]!r}")
            run.check(b"\r" not in run.stdout, f"{option}: a carriage return in the output")
            run.check(not run.stderr, f"{option}: {run.stderr!r} on standard error")
            runs.append(run)
        help_text = runs[1].stdout.decode(errors="replace")
        runs[1].check("name such as COM12 or \\\\.\\COM12\n" in help_text,
                      "the help does not name the Windows form of --port")
        folder.check_untouched(runs[0])
    finally:
        folder.remove()
    return merged(runs)


def port_list(exe):
    """--list: COM1 to COM9, each with the device it opens and what the system's
    serial-port records call it where they have it."""
    folder = Folder(exe)
    try:
        run = run_tool(folder, "COM5", ["--list"])
    finally:
        folder.remove()
    run.check(run.status == 0, f"exit status {run.status}")
    run.check(not run.stderr, f"{run.stderr!r} on standard error")
    lines = run.stdout.decode(errors="replace").split("\n")
    run.check(lines[-1:] == [""], "the list does not end with a line end")
    lines = lines[:-1]
    run.check(len(lines) == 9, f"{len(lines)} lines: {lines}")
    named = 0
    for number, line in enumerate(lines, start=1):
        fields = line.split("\t")
        run.check(fields[:2] == [f"COM{number}", f"\\\\.\\COM{number}"] and len(fields) <= 3,
                  f"line {number}: {line!r}")
        named += len(fields) == 3 and bool(fields[2])
    if named == 0:
        print("WINE: no serial-port records (SetupAPI); Windows names each port it has "
              "(docs/windows.md)")
    return run


def stop(exe):
    """Ctrl+C during a send (Wine hands SIGINT to the console's handlers): no frame is
    cut, nothing follows the frame under way, nothing is said, and the process ends
    as Ctrl+C ends it, with STATUS_CONTROL_C_EXIT (whose low byte Wine gives Linux)."""
    folder = Folder(exe, ini("[General]", "PortNum=7"))
    state = {}

    def interrupt_after_three(run, master, data):
        echo_frames(run, master, data)
        if len(run.received) >= 9 and "sent" not in state:
            state["sent"] = len(run.received)
            run.process.send_signal(signal.SIGINT)

    try:
        run = run_tool(folder, "COM8", [], on_bytes=interrupt_after_three)
        folder.check_untouched(run)
    finally:
        folder.remove()
    control_c_exit = 0xC000013A
    run.check(run.status == control_c_exit & 0xFF,
              f"exit status {run.status}, expected {control_c_exit & 0xFF} "
              f"(STATUS_CONTROL_C_EXIT)")
    count = len(run.received)
    run.check(count % 3 == 0 and 9 <= count < 24,
              f"the line carried {run.received.hex(' ')}: expected whole frames, stopping "
              "after the one under way")
    run.check(run.received == sequence("01 27 10 02 73 00 03 00 00 04 00 00")[:count],
              f"the line carried {run.received.hex(' ')}")
    run.check(not run.stderr, f"{run.stderr!r} on standard error")
    return run


def only_windows_dlls(exe):
    """One file that needs no DLL beyond Windows' own: what the import table names."""
    objdump = os.environ.get("OBJDUMP", "x86_64-w64-mingw32-objdump")
    run = Run(None, None, None)
    dump = subprocess.run([objdump, "-p", exe], capture_output=True, text=True, check=False)
    names = sorted(re.findall(r"DLL Name: (\S+)", dump.stdout))
    print(f"  DLLs: {' '.join(names)}")
    windows_own = {"advapi32.dll", "kernel32.dll", "msvcrt.dll", "ole32.dll", "setupapi.dll",
                   "shell32.dll", "user32.dll"}
    run.check(dump.returncode == 0 and names, f"objdump said {dump.stderr.strip()!r}")
    others = [name for name in names if name.lower() not in windows_own]
    run.check(not others, f"needs DLLs Windows does not carry: {others}")
    run.status = 0
    return run


SCENARIOS = {
    "sends": sends,
    "late_replies": late_replies,
    "failures": failures,
    "opens_nothing": opens_nothing,
    "list": port_list,
    "stop": stop,
    "only_windows_dlls": only_windows_dlls,
}


def main():
    if len(sys.argv) != 3 or sys.argv[2] not in SCENARIOS:
        sys.exit(f"usage: ktbsend_line.py KTBSEND_EXE {'|'.join(SCENARIOS)}")
    winlink_line.dosdevice("COM1")  # WINEPREFIX must be set
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)
    run = SCENARIOS[sys.argv[2]](os.path.abspath(sys.argv[1]))
    for failure in run.failures:
        print("FAIL: " + failure)
    print(f"{sys.argv[2]}: {'failed' if run.failures else 'passed'}")
    return 1 if run.failures else 0


if __name__ == "__main__":
    sys.exit(main())
