#!/usr/bin/env python3
"""The peer of the Windows serial link under Wine.

    winlink_line.py PROBE SCENARIO

Makes a pseudo-terminal pair, maps a COM name of the Wine prefix ($WINEPREFIX) to
its device side (dosdevices/comN), runs `wine PROBE SCENARIO COMn` and plays the
transmitter module on the other side: it records every byte with the time it
arrived, answers as the scenario asks, and checks the bytes on the line and the
lines the probe prints. Every failed check is printed as "FAIL: ..."; a behaviour
in which Wine is known to differ from Windows is printed as "WINE: ...".
Exit status 0 when every check passed.
"""

import errno
import os
import pty
import select
import signal
import subprocess
import sys
import termios
import time

PASS_FRAMES = [bytes.fromhex(h) for h in ("01 27 10", "02 73 00", "03 00 00", "04 00 00")]
SEQUENCE = b"".join(PASS_FRAMES) * 2
PAUSE = 0.100  # seconds after every frame
RUN_BOUND = 60  # seconds a probe may take before it counts as hung


class Run:
    """One probe run against one pseudo-terminal peer."""

    def __init__(self, probe, scenario, port):
        self.probe, self.scenario, self.port = probe, scenario, port
        self.received = bytearray()
        self.arrivals = []  # (time, byte count so far)
        self.lines = []  # (time, text)
        self.started = self.ended = 0.0
        self.status = None
        self.stderr = b""
        self.stdout = b""  # as it came, line ends and all
        self.failures = []

    def check(self, condition, message):
        if not condition:
            self.failures.append(message)
        return condition


def dosdevice(port):
    prefix = os.environ.get("WINEPREFIX")
    if not prefix:
        sys.exit("winlink_line.py: WINEPREFIX is not set (run through `ctest --preset windows`)")
    return os.path.join(prefix, "dosdevices", port.lower())


def hold_as_controlling_terminal(device):
    """Makes `device` the controlling terminal of a session of our own (a child that
    only waits). Otherwise Wine's server, a session leader with no terminal, takes
    it when it opens the port, and the hang-up when the peer closes sends the server
    SIGHUP, on which Debian's build dumps every object it holds onto its output."""
    ready, signal_ready = os.pipe()
    child = os.fork()
    if child == 0:
        status = 1
        try:
            os.close(ready)
            os.setsid()
            os.close(os.open(device, os.O_RDWR))  # an open without O_NOCTTY takes it
            signal.signal(signal.SIGHUP, signal.SIG_IGN)
            os.write(signal_ready, b"x")
            status = 0
            while True:
                signal.pause()
        finally:
            os._exit(status)
    os.close(signal_ready)
    os.read(ready, 1)
    os.close(ready)
    return child


def run_probe(probe, scenario, port, on_bytes=None, on_line=None, on_idle=None, peer=True,
              reads=True, command=None, args=None, env=None):
    """Runs the probe with `port` mapped to a fresh pseudo-terminal (or, with
    peer=False, mapped to nothing); the callbacks answer for the module, which reads
    the line as bytes arrive unless reads=False. `command` is the Windows program and
    its arguments when it is not the probe; the probe's arguments are the scenario
    and the port unless `args` says otherwise; `env` adds to its environment."""
    run = Run(probe, scenario, port)
    link = dosdevice(port)
    if os.path.lexists(link):
        os.unlink(link)
    master = slave = holder = None
    if peer:
        master, slave = pty.openpty()
        os.set_blocking(master, False)
        os.symlink(os.ttyname(slave), link)
        holder = hold_as_controlling_terminal(os.ttyname(slave))
    try:
        run.started = time.monotonic()
        process = subprocess.Popen(
            [os.environ.get("WINE", "wine")]
            + (command or [probe] + (args if args is not None else [scenario, port])),
            env=dict(os.environ, **(env or {})),
            stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
        )
        run.process = process
        out_fd, err_fd = process.stdout.fileno(), process.stderr.fileno()
        partial = b""
        open_fds = [out_fd, err_fd] + ([master] if peer and reads else [])
        while out_fd in open_fds or err_fd in open_fds:
            if time.monotonic() > run.started + RUN_BOUND:
                process.kill()
                run.failures.append(f"the probe did not end within {RUN_BOUND} s")
                break
            ready, _, _ = select.select(open_fds, [], [], 0.001 if on_idle else 0.05)
            now = time.monotonic()
            if on_idle:
                on_idle(run, master, now)
            for fd in ready:
                try:
                    data = os.read(fd, 65536)
                except OSError as error:
                    if error.errno not in (errno.EAGAIN, errno.EIO):
                        raise
                    data = b""
                if fd == master:
                    if data:
                        run.received += data
                        run.arrivals.append((now, len(run.received)))
                        if on_bytes:
                            on_bytes(run, master, data)
                    continue
                if not data:
                    open_fds.remove(fd)
                elif fd == err_fd:
                    run.stderr += data
                else:
                    run.stdout += data
                    partial += data
                    *complete, partial = partial.split(b"\n")
                    for line in complete:
                        text = line.decode(errors="replace").rstrip("\r")
                        run.lines.append((now, text))
                        if on_line:
                            on_line(run, master, text)
        run.status = process.wait()
        run.ended = time.monotonic()
        if partial:
            run.lines.append((run.ended, partial.decode(errors="replace")))
    finally:
        if os.path.lexists(link):
            os.unlink(link)
        for fd in (master, slave):
            if fd is not None:
                os.close(fd)
        if holder is not None:
            os.kill(holder, signal.SIGKILL)
            os.waitpid(holder, 0)
    return run


def texts(run):
    return [text for _, text in run.lines]


def arrival_of(run, count):
    """When the peer had received `count` bytes in all."""
    for when, total in run.arrivals:
        if total >= count:
            return when
    return None


def take_waiting(run, master, on_bytes):
    """Reads what the line holds right now, as the select loop would."""
    while True:
        try:
            data = os.read(master, 65536)
        except OSError as error:
            if error.errno not in (errno.EAGAIN, errno.EIO):
                raise
            return
        if not data:
            return
        run.received += data
        run.arrivals.append((time.monotonic(), len(run.received)))
        on_bytes(run, master, data)


def echo_frames(run, master, _data):
    """The module that answers each complete frame with the same three bytes."""
    echoed = getattr(run, "echoed", 0)
    while len(run.received) - echoed >= 3:
        os.write(master, bytes(run.received[echoed : echoed + 3]))
        echoed += 3
    run.echoed = echoed


def rx_bytes(run, phases):
    got = b""
    for text in texts(run):
        parts = text.split(" ", 3)
        if parts[0] == "rx" and parts[1] in phases and len(parts) == 4:
            got += bytes.fromhex(parts[3])
    return got


def line_speed(master):
    return termios.tcgetattr(master)[4]


# The scenarios ------------------------------------------------------------------


def send_sequence(probe):
    """Eight frames with their pauses; the module echoes each; the replies reach the
    handler in the drain, never during the writes and pauses."""
    # The open puts the line settings on the port just before the first frame's
    # clock starts: the last look that still saw the pseudo-terminal's own speed
    # was taken before that, and every pause is counted from it.
    state = {"before_open": None, "speed": None}

    def watch_open(run, master, now):
        if state["speed"] is None:
            state["speed"] = line_speed(master)
        if state.get("changed"):
            return
        if line_speed(master) == state["speed"]:
            state["before_open"] = now
        else:
            state["changed"] = True

    run = run_probe(probe, "send", "COM5", on_bytes=echo_frames, on_idle=watch_open)
    run.check(run.status == 0, f"exit status {run.status}, expected 0")
    run.check(
        bytes(run.received) == SEQUENCE,
        f"the line carried {run.received.hex(' ')}, expected {SEQUENCE.hex(' ')}",
    )
    run.check(texts(run).count("wrote 3") == 8, f"every write counts 3 bytes: {texts(run)}")
    start = state["before_open"]
    if run.check(state.get("changed") and start, "the open changed no line setting the peer sees"):
        margins = []
        for k in range(8):
            when = arrival_of(run, 3 * k + 1)
            if when is not None:
                margins.append(1000 * (when - start - k * PAUSE))
                run.check(
                    when >= start + k * PAUSE,
                    f"frame {k} began {1000 * (when - start):.1f} ms after the open, "
                    f"before its {k} pauses of 100 ms",
                )
        if margins:
            print(f"pauses: each frame {min(margins):.2f} ms or more after its share of them")
        run.check(run.ended >= start + 8 * PAUSE, "the run ended before its eight pauses")
    during = [t for t in texts(run) if t.startswith("rx passes") or t.startswith("rx before")]
    run.check(not during, f"the handler ran outside the event drain: {during}")
    got = rx_bytes(run, ("drain", "deliver"))
    run.check(got == SEQUENCE, f"the handler read {got.hex(' ')}, expected the 24 echoed bytes")
    run.check(texts(run)[-1:] == ["closed"], f"the run ends with the close: {texts(run)}")
    return run


def notifications(probe):
    """A message loop receives the hand-off; a notification outstanding at the close
    runs no handler; a link destroyed with one outstanding is not touched by it."""
    run = run_probe(probe, "notify", "COM2", on_bytes=echo_frames)
    run.check(run.status == 0, f"exit status {run.status}, expected 0")
    lines = texts(run)
    run.check(
        bytes(run.received) == b"".join(PASS_FRAMES[:3]),
        f"the line carried {run.received.hex(' ')}",
    )
    run.check(
        rx_bytes(run, ("loop",)) == PASS_FRAMES[0],
        f"the message loop's notification read {rx_bytes(run, ('loop',)).hex(' ')}, "
        "expected the echo 01 27 10",
    )
    late = [t for t in lines if t.startswith("rx late") or t.startswith("rx destroyed")]
    run.check(not late, f"a notification outstanding at the close ran the handler: {late}")
    for step in ("closed", "drained", "destroyed"):
        run.check(step in lines, f"the probe did not reach '{step}': {lines}")
    return run


def open_close(probe):
    """Open on an open port, a port number changed while open, Close twice, a write on
    a closed port, a read with nothing waiting, and an open afresh after the close."""
    run = run_probe(probe, "reopen", "COM3")
    busy = "error 0 Can't perform this operation while port is open"
    expected = ["opened", busy, busy, "read 0", "wrote 3", "closed twice", "wrote 0"]
    expected += ["opened", "wrote 3", "closed"]
    run.check(texts(run) == expected, f"the probe said {texts(run)}, expected {expected}")
    wanted = PASS_FRAMES[0] + PASS_FRAMES[2]
    run.check(
        bytes(run.received) == wanted,
        f"the line carried {run.received.hex(' ')}, expected {wanted.hex(' ')}",
    )
    run.check(run.status == 0, f"exit status {run.status}, expected 0")
    return run


def line_settings(probe):
    """What the open put on the line, as the pseudo-terminal holds it, and the bytes
    that flow control would take (0x11, 0x13) and 0x00 arriving unchanged."""
    state = {}

    def look_and_answer(run, master, _data):
        if "attrs" not in state and len(run.received) >= 3:
            state["attrs"] = termios.tcgetattr(master)
            os.write(master, bytes.fromhex("00 11 13"))

    run = run_probe(probe, "settings", "COM4", on_bytes=look_and_answer)
    run.check(run.status == 0, f"exit status {run.status}, expected 0")
    attrs = state.get("attrs")
    if run.check(attrs is not None, "no frame reached the peer"):
        iflag, oflag, cflag, lflag, ispeed, ospeed = attrs[:6]
        run.check(ispeed == termios.B19200 and ospeed == termios.B19200, "speed is not 19200")
        run.check(cflag & termios.CSIZE == termios.CS8, "not 8 data bits")
        run.check(not cflag & termios.PARENB, "parity is on")
        run.check(not cflag & termios.CSTOPB, "not 1 stop bit")
        run.check(not cflag & termios.CRTSCTS, "hardware flow control is on")
        run.check(cflag & termios.CREAD, "the receiver is off")
        run.check(not iflag & (termios.IXON | termios.IXOFF), "XON/XOFF flow control is on")
        changing = termios.ICRNL | termios.INLCR | termios.IGNCR | termios.ISTRIP
        run.check(not iflag & changing, "received bytes are translated")
        run.check(not oflag & termios.OPOST, "sent bytes are processed")
        run.check(not lflag & (termios.ICANON | termios.ECHO | termios.ISIG), "not raw")
    got = rx_bytes(run, ("loop",))
    run.check(got == bytes.fromhex("00 11 13"), f"the handler read {got.hex(' ')}, not 00 11 13")
    print("WINE: DTR and RTS are not checked: a pseudo-terminal has no modem lines "
          "(docs/windows.md)")
    return run


def counted_write(probe):
    """A write the line cannot take within the write time-out, the module reading
    nothing meanwhile: the count the link reports is exactly what reached the line."""
    state = {}

    def after_count(run, master, text):
        if not text.startswith("counted "):
            return
        state["count"] = int(text.split()[1])
        state["size"] = int(text.split()[3])
        drained = bytearray()
        while True:
            ready, _, _ = select.select([master], [], [], 0.5)
            if not ready:
                break
            try:
                drained += os.read(master, 65536)
            except BlockingIOError:
                continue
        state["drained"] = bytes(drained)
        os.write(master, b"\x01")  # lets the probe close

    run = run_probe(probe, "counted", "COM6", on_line=after_count, reads=False)
    run.check(run.status == 0, f"exit status {run.status}, expected 0")
    if run.check("count" in state, f"no count: {texts(run)}"):
        count, drained = state["count"], state["drained"]
        run.check(count < state["size"], f"all {count} bytes went out; the peer read none")
        run.check(
            len(drained) == count,
            f"the link counted {count} bytes, the line carried {len(drained)}",
        )
        run.check(drained == b"\x5a" * len(drained), "the bytes on the line are not the data")
        print(f"counted write: {count} of {state['size']} bytes within the time-out")
    return run


def no_such_port(probe):
    """A COM number mapped to nothing, and COM0, which names no port."""
    runs = []
    for port, device in (("COM9", r"\\.\COM9"), ("COM0", "")):
        run = run_probe(probe, "open", port, peer=False)
        expected = [f"error 2 Specified device not found ({port}).", f"device {device}".rstrip()]
        got = [t.rstrip() for t in texts(run)]
        run.check(got == expected, f"{port}: the probe said {got}, expected {expected}")
        run.check(run.status == 1, f"{port}: exit status {run.status}, expected 1")
        runs.append(run)
    runs[0].failures += runs[1].failures
    return runs[0]


def exclusive_open(probe):
    """A second opener of a port the first holds. Windows refuses it (share mode 0);
    Wine lets it open. Either way the first keeps the port working."""
    run = run_probe(probe, "twice", "COM7")
    lines = texts(run)
    second = [t for t in lines if t.startswith("second ")]
    refused = "second error 5 Can't open specified device COM7 (Error 5, "
    if second == ["second opened"]:
        print("WINE: a second opener of COM7 succeeded; Windows refuses it with "
              "Error 5 (docs/windows.md)")
    else:
        run.check(
            len(second) == 1 and second[0].startswith(refused) and second[0].endswith(")"),
            f"the second open said {second}, expected '{refused}...)'",
        )
    run.check(lines[:1] == ["opened"] and lines[-2:] == ["wrote 3", "closed"], f"{lines}")
    run.check(bytes(run.received) == PASS_FRAMES[3], f"the line carried {run.received.hex(' ')}")
    run.check(run.status == 0, f"exit status {run.status}, expected 0")
    return run


def receive_events(probe):
    """Bytes the handler leaves unread: every notification counts exactly them, and
    once they are read no notification follows. Windows reports an arrival once;
    Wine repeats the event for as long as bytes wait."""
    run = run_probe(probe, "unread", "COM8", on_bytes=echo_frames)
    lines = texts(run)
    unread = [t for t in lines if t.startswith("unread notifications ")]
    if run.check(len(unread) == 1, f"{lines}"):
        words = unread[0].split()
        times, counts = int(words[2]), words[4:]
        run.check(times >= 1, "no notification for the bytes received")
        run.check(counts == ["3"], f"the notifications counted {counts}, expected 3 each")
        if times > 1:
            print(f"WINE: {times} notifications for one arrival of 3 unread bytes in 0.3 s; "
                  "Windows gives 1 (docs/windows.md)")
    run.check(f"read {PASS_FRAMES[0].hex(' ').upper()}" in lines, f"{lines}")
    run.check("after read notifications 0" in lines, f"notifications after the read: {lines}")
    run.check(run.status == 0, f"exit status {run.status}, expected 0")
    return run


def ktbctl_sends(probe):
    """The real ktbctl.exe (driven by test_ktbctl.exe's "peer" suite) started with
    "Send on Start-up" ticked in its settings: both passes on the line before the
    window shows, then one send for two presses of "Send Now". The module answers
    the first pass of every send with the same bytes, which the window shows."""
    wanted = bytes.fromhex("01 22 2E 02 58 00 03 00 00 04 00 02") * 2
    seen = {}

    def echo_first_pass(run, master, _data):
        frames = getattr(run, "frames", 0)
        while len(run.received) - 3 * frames >= 3:
            if frames % 8 < 4:
                os.write(master, bytes(run.received[3 * frames : 3 * frames + 3]))
            frames += 1
        run.frames = frames

    def on_line(run, master, text):
        if text in ("shown", "pressed"):
            # Whatever was written before the test saw the window is in the line now.
            take_waiting(run, master, echo_first_pass)
            seen[text] = bytes(run.received)

    run = run_probe(probe, "ktbctl", "COM5", on_bytes=echo_first_pass, on_line=on_line,
                    args=["-ts=peer"], env={"KTB_PEER_PORT": "COM5"})
    run.check(run.status == 0, f"test_ktbctl's peer suite: exit status {run.status}, expected 0")
    if run.check("shown" in seen, f"the window was never shown: {texts(run)}"):
        run.check(
            seen["shown"] == wanted,
            f"when the window showed the line had carried {seen['shown'].hex(' ')}, "
            f"expected {wanted.hex(' ')}",
        )
    if run.check("pressed" in seen, "the press was never reported"):
        run.check(
            seen["pressed"] == wanted * 2,
            f"after two presses the line had carried {seen['pressed'].hex(' ')}, "
            "expected the start-up send and one more",
        )
    run.check(bytes(run.received) == wanted * 2,
              f"the line carried {run.received.hex(' ')} in all, expected two sends")
    return run


SCENARIOS = {
    "send_sequence": send_sequence,
    "notifications": notifications,
    "open_close": open_close,
    "line_settings": line_settings,
    "counted_write": counted_write,
    "no_such_port": no_such_port,
    "wine_exclusive_open_not_enforced": exclusive_open,
    "wine_receive_events_repeat": receive_events,
    "ktbctl_sends": ktbctl_sends,
}


def main():
    if len(sys.argv) != 3 or sys.argv[2] not in SCENARIOS:
        sys.exit(f"usage: winlink_line.py PROBE {'|'.join(SCENARIOS)}")
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)
    run = SCENARIOS[sys.argv[2]](sys.argv[1])
    for when, text in run.lines:
        print(f"  probe +{1000 * (when - run.started):7.1f} ms: {text}")
    if run.stderr.strip():
        print("  probe's standard error: " + run.stderr.decode(errors="replace").strip())
    for failure in run.failures:
        print("FAIL: " + failure)
    print(f"{sys.argv[2]}: {'failed' if run.failures else 'passed'}")
    return 1 if run.failures else 0


if __name__ == "__main__":
    sys.exit(main())
