#!/usr/bin/env python3
"""Writes the seed corpora in corpus/<target>/ from hand-picked edge cases.

Run it again after changing a case; the files are committed, so the build
does not need it. Files named regress-* are reproducers of faults found by
fuzzing and are written by hand, not by this script.
"""
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def write(target, name, data):
    d = os.path.join(HERE, "corpus", target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


# fuzz_optscan: call count, 4 bytes per call (kind, letter, count byte, name
# index), then the words separated by NUL bytes.
LOOKUP, GET, GET_VALUE, GET_INT, REMOVE, DROP = range(6)
NAMES = {None: 0, "help": 1, "out": 2, "x": 3, "": 4, "o": 5, "a=b": 6, "he": 7}


def call(kind, letter=None, name=None, count=0, no_list=False):
    """count is the value count for LOOKUP (-1..3), the index for REMOVE/DROP."""
    if kind == LOOKUP:
        cb = (count + 1) | (0x80 if no_list else 0)
    else:
        cb = count & 0xff
    return bytes([kind, ord(letter) if letter else 0, cb, NAMES[name]])


def optscan(name, calls, words):
    data = bytes([len(calls)]) + b"".join(calls) + b"\0".join(w.encode("latin-1") for w in words)
    write("fuzz_optscan", name, data)


HELP = call(GET, "h", "help")
optscan("empty", [HELP], [])
optscan("help", [HELP], ["-h"])
optscan("bundle-xh", [HELP], ["-xh"])
optscan("eth1", [HELP], ["-eth1"])
optscan("help-eq", [HELP], ["--help=3"])
optscan("helpme", [HELP], ["--helpme", "--hel"])
optscan("dash", [HELP], ["-"])
optscan("dash-x", [HELP], ["-", "-x"])
optscan("eth0-dashdash", [HELP], ["eth0", "--"])
optscan("dashdash-h", [HELP], ["--", "-h"])
optscan("backslash", [HELP], ["\\-x"])
O1 = call(LOOKUP, "o", None, 1)
optscan("o-file", [O1], ["-o", "file", "x"])
optscan("ofile", [O1], ["-ofile", "x"])
optscan("abofile", [O1, call(GET, "a"), call(GET, "b")], ["-abofile"])
optscan("aofile", [O1], ["-aofile"])
optscan("ao-file", [O1], ["-ao", "file"])
OUT1 = call(LOOKUP, None, "out", 1)
optscan("out-eq", [OUT1], ["--out=v"])
optscan("out-eq-empty", [OUT1], ["--out="])
optscan("out-escaped", [OUT1], ["--out", "\\-5"])
optscan("o-missing", [O1], ["-o"])
optscan("out-missing", [OUT1], ["--out"])
optscan("o-dashdash", [O1], ["-o", "--"])
optscan("taken", [call(GET, None, "x"), O1], ["-o", "--x"])
optscan("twice", [HELP], ["-h", "-h"])
optscan("long-then-short", [HELP], ["--help", "-h"])
optscan("marker", [O1], ["\x01\x02", "-o", "\x01\x02"])
optscan("negative", [call(LOOKUP, "h", "help", -1)], ["-h"])
optscan("negative-absent", [call(LOOKUP, "q", None, -1)], ["-h"])
optscan("no-list", [call(LOOKUP, "o", None, 2, no_list=True)], ["-o", "a", "b"])
optscan("three-values", [call(LOOKUP, "o", "out", 3)], ["-oa", "b", "c", "d"])
optscan("values-short", [call(LOOKUP, None, "out", 3)], ["--out=a", "b"])
optscan("get-value", [call(GET_VALUE, "o", "out")], ["--out", "\\\\v"])
optscan("get-int", [call(GET_INT, "n", None), call(GET_INT, "m", None)], ["-n", " -42", "-m99999999999"])
optscan("empty-name", [call(GET, None, "")], ["--=x", "--"])
optscan("remove", [call(REMOVE, count=0), call(DROP, "a", count=0)], ["-ab", "x"])
optscan("consumed-after-dash", [call(LOOKUP, "o", None, 1)], ["-", "-o", "v", "-y"])
optscan("empty-words", [HELP, O1], ["", "-o", "", ""])
optscan("high-bytes", [call(GET, "\xe9", None)], ["-\xe9\xff", "\xff\xfe"])

# fuzz_words: six address bytes for the round trip, then the words.
def words(name, ws, mac=b"\x02\x00\x00\x00\x00\x0a"):
    write("fuzz_words", name, mac + b"\0".join(w.encode("latin-1") for w in ws))


words("none", [])
words("two-devs", ["eth1", "eth2"])
words("two-consoles", ["3", "7"])
words("debug-debug", ["debug", "debug"])
words("scan-debug", ["scan", "debug"])
words("three-digits", ["123", "1:"])
words("case", ["Scan", "DEBUG"])
words("short-mac", ["0a:1b"])
words("seven-groups", ["00:11:22:33:44:55:66"])
words("dashes", ["00-11-22-33-44-55"])
words("two-macs", ["0a:1b", "01:02:03:04:05:06"])
words("empty", [""])
words("empty-loses", ["eth1", ""])
words("losers", ["eth1", "nosuch", "100", "3", "7", "0a:1b", "01:02:03:04:05:06"])
words("many-losers", ["7"] * 40)
words("number-wins", ["100", "eth1"])
words("empty-group", ["00::11"])
words("trailing-colon", ["00:11:"])
words("bad-group", ["zz:11"])
words("long-name", ["abcdefghijklmnop"])
words("name-15", ["abcdefghijklmno", "4x"])
words("wide-group", ["1ff:-1:0x10: 7:+8:0X"])
words("wait-values", ["0.5", ".25", "3.", "86400", "86400.0001", "0.0001", "0", "1e99", "-3", "nan"])
words("all", ["eth0", "42", "02:00:00:00:00:0a", "scan", "debug"], b"\xff" * 6)

# fuzz_dispatch: flags, console (16 bits), dest MAC, protocol (16 bits),
# [sender address length], [sender MAC], frame body.
SCAN, HAVE_DEST, RAW_CONSOLE, ANY_PROTO, ANY_HALEN, FROM_DEST = 1, 2, 4, 8, 16, 32
SERVER = b"\x02\x00\x00\x00\x00\x0a"
OTHER = b"\x02\x00\x00\x00\x00\x0b"


def hdr(t, console, length):
    return struct.pack(">BBH", t, console, length)


def dispatch(name, frame, flags=0, console=0, dest=SERVER, proto=0x6811, halen=6, sender=SERVER):
    data = bytes([flags]) + struct.pack(">H", console) + dest + struct.pack(">H", proto)
    if flags & ANY_HALEN:
        data += bytes([halen])
    if not flags & FROM_DEST:
        data += sender
    write("fuzz_dispatch", name, data + frame)


dispatch("output", hdr(1, 0, 7) + b"abc")
dispatch("output2", hdr(5, 3, 7) + b"abc", console=3)
dispatch("length10-of-60", hdr(1, 0, 10) + b"x" * 56)
dispatch("length4", hdr(1, 0, 4) + b"\0" * 42)
dispatch("length3", hdr(1, 0, 3) + b"abc")
dispatch("length-over", hdr(1, 0, 100) + b"abc")
dispatch("length-max", hdr(1, 0, 0xffff) + b"abc")
dispatch("full-1500", hdr(1, 0, 1500) + b"y" * 1496)
dispatch("other-console", hdr(1, 4, 7) + b"abc", console=3)
dispatch("console-input", hdr(4, 0, 7) + b"abc")
dispatch("scan-reply", b"\x03\x02", flags=SCAN)
dispatch("scan-reply-no-scan", b"\x03\x02")
dispatch("scan-output", hdr(1, 0, 5) + b"z", flags=SCAN)
dispatch("one-byte", b"\x01")
dispatch("three-bytes", b"\x01\x00\x00")
dispatch("empty", b"")
dispatch("foreign", hdr(1, 0, 7) + b"abc", flags=ANY_PROTO, proto=0x0800)
dispatch("other-sender", hdr(1, 0, 7) + b"abc", flags=HAVE_DEST, sender=OTHER)
dispatch("from-dest", hdr(1, 0, 7) + b"abc", flags=HAVE_DEST | FROM_DEST)
dispatch("group-dest", hdr(1, 0, 7) + b"abc", flags=HAVE_DEST, dest=b"\xff" * 6, sender=OTHER)
dispatch("short-halen", hdr(1, 0, 7) + b"abc", flags=HAVE_DEST | ANY_HALEN | FROM_DEST, halen=4)
dispatch("console-255", hdr(1, 255, 5) + b"q", flags=RAW_CONSOLE, console=255)
dispatch("console-negative", hdr(1, 0xff, 5) + b"q", flags=RAW_CONSOLE, console=0xffff)
for t in range(256):
    if t in (0, 2, 3, 6, 7, 128, 255):
        dispatch("type-%d" % t, hdr(t, 0, 8) + b"type")

# Output from the first station, then (behind a full-size frame) the run of
# senders latch_decide sees: per step a time step, a pick (below 128: a
# station seen before) and, for a new one, six address bytes.
def latch_run(steps):
    return b"".join(bytes([dt, pick]) + mac for dt, pick, mac in steps)


FULL = hdr(1, 0, 1500) + b"y" * 1496
dispatch("latch-three", FULL + latch_run([(1, 200, OTHER), (1, 200, b"\x02\x00\x00\x00\x00\x0c"),
                                          (250, 0, b""), (1, 1, b"")]))
dispatch("latch-group", FULL + latch_run([(1, 200, b"\x03\x00\x00\x00\x00\x0c"), (1, 0, b"")]))
dispatch("latch-storm", FULL + latch_run([(0, 200, bytes([2, 0x66, 0, 0, 0, i])) for i in range(60)]))

# fuzz_claim: flags (interface, console, with an address), six address
# bytes, then the text of /proc/net/unix.
PROC_HEAD = b"Num       RefCount Protocol Flags    Type St Inode Path\n"


def unix_line(inode, path):
    return b"0000000000000000: 00000002 00000000 00010000 0001 01 %d %s\n" % (inode, path)


def claim(name, flags, mac, text):
    write("fuzz_claim", name, bytes([flags]) + mac + text)


claim("any_vs_station", 0x40, b"\x02\x00\x00\x00\x0b\x01",
      PROC_HEAD + unix_line(1001, b"@brantel/eth1/0/any") + unix_line(1002, b"@brantel/eth1/0/02:00:00:00:0b:01"))
claim("any_ours", 0, bytes(6),
      unix_line(1001, b"@brantel/eth1/0/any") + unix_line(1002, b"@brantel/eth1/0/02:00:00:00:0a:01")
      + unix_line(1003, b"@brantel/eth1/1/any") + unix_line(1004, b"/run/brantel/eth1/0/any")
      + b"0000000000000000: 00000003 00000000 00000000 0001 03 1005\n" + b"garbage @brantel/eth1/0/any")
claim("names", 5, bytes(6), b"brantel/bt0/1/any\nbrantel/bt0/1/02:00:00:00:00:0a")

# fuzz_pbuf: steps of (operation, slot, 16-bit argument).
ALLOC, FREE, RESET, RESERVE, HEAD, TAIL, PUT, PUSH, PULL, TRIM, COPY, EXPAND, CLONE, WRITE = range(14)


def pbuf(name, steps):
    write("fuzz_pbuf", name, b"".join(bytes([op, slot]) + struct.pack(">H", arg) for op, slot, arg in steps))


pbuf("alloc-1500", [(ALLOC, 0, 1500), (RESERVE, 0, 4), (PUT, 0, 0), (HEAD, 0, 0)])
pbuf("reserve-put-push", [(ALLOC, 0, 64), (RESERVE, 0, 4), (PUT, 0, 10), (PUSH, 0, 4)])
pbuf("trim-pull", [(ALLOC, 0, 1500), (PUT, 0, 60), (TRIM, 0, 10), (PULL, 0, 4)])
pbuf("trim-longer", [(ALLOC, 0, 64), (PUT, 0, 10), (TRIM, 0, 40), (RESET, 0, 0)])
pbuf("copy", [(ALLOC, 0, 64), (RESERVE, 0, 4), (PUT, 0, 10), (COPY, 0, 0), (EXPAND, 0, 8)])
pbuf("clone", [(ALLOC, 0, 64), (PUT, 0, 10), (CLONE, 0, 0), (WRITE, 1, 0x41), (PULL, 1, 3),
               (CLONE, 1, 0), (FREE, 1, 0), (FREE, 0, 0)])
pbuf("zero", [(ALLOC, 0, 0), (COPY, 0, 0), (EXPAND, 1, 0), (CLONE, 2, 0), (TRIM, 0, 0)])
pbuf("full", [(ALLOC, 0, 2047), (PUT, 0, 2047), (PULL, 0, 2047), (PUSH, 0, 2047), (EXPAND, 0, 0xffff),
              (COPY, 1, 0), (FREE, 0, 0)])

# fuzz_server: a selector byte (0 dispatch, 1 output, 2 ring, 3 input queue,
# 4 scan limit), then for dispatch the consoles, a policy byte (1: allow
# station A only, 2: no idle time, 4/8/16: keep consoles 0/1/2, 32: console
# 0 a serial one whose device is absent) and frames of
# (flags, [16-bit EtherType], [packet class], 16-bit size, body). Flags: 1
# EtherType given, bits 1-2 the sender (A, B, broadcast, multicast), 8 packet
# class given, bits 4-5 the time step (0, 1 ms, 1 s, past the idle time),
# 0x40 the server's own address as the sender (in place of bits 1-2), 0x80
# that address with one byte changed: a position and a mask follow the
# EtherType (the byte at position % 6 is XORed with the mask).
def server_frames(name, consoles, frames, policy=0):
    write("fuzz_server", name, server_bytes(consoles, frames, policy))


def server_bytes(consoles, frames, policy):
    data = bytes([0, len(consoles)]) + bytes(consoles) + bytes([policy])
    for flags, body, *extra in frames:
        extra = list(extra)
        data += bytes([flags])
        if flags & 1:
            data += struct.pack(">H", extra.pop(0))
        if flags & NEAR:
            data += bytes(extra.pop(0))
        if flags & 8:
            data += bytes([extra.pop(0)])
        data += struct.pack(">H", len(body)) + body
    return data


A, B, BCAST, MCAST = 0, 2, 4, 6  # sender selection in the flags
CLASS = 8                          # a packet class byte follows
SECOND, IDLE = 0x20, 0x30          # time steps
OWN = 0x40                         # the server's own address as the sender
NEAR = 0x80                        # one byte changed: (position, mask) follows
PACKET_HOST, PACKET_BROADCAST, PACKET_OTHERHOST, PACKET_OUTGOING = 0, 1, 3, 4
server_frames("scan", [0, 7], [(A, hdr(0, 0, 4)), (A, hdr(0, 0, 3)), (A, b"\0")])
server_frames("input", [0, 7], [(A, hdr(4, 7, 7) + b"abc"), (A, hdr(4, 7, 4)), (B, hdr(4, 7, 5) + b"x")])
server_frames("input-bad-length", [1], [(A, hdr(4, 1, 3)), (A, hdr(4, 1, 9) + b"ab"), (A, hdr(4, 1, 0xffff))])
server_frames("window", [3], [(A, b"\x06\x03\x28\x2c"), (A, b"\x06\x03\x28"), (B, b"\x06\x03\xff\xff")])
server_frames("hangup", [3], [(A, hdr(4, 3, 5) + b"q"), (B, b"\x02\x03"), (A, b"\x02\x03"), (A, b"\x02\x03")])
server_frames("hangup-kept", [3], [(A, hdr(4, 3, 5) + b"q"), (A, b"\x02\x03"), (B, hdr(4, 3, 4))], policy=4)
server_frames("takeover-refused", [0], [(A, hdr(4, 0, 4)), (B, hdr(4, 0, 5) + b"x"), (B | SECOND, b"\x06\x00\x01\x01")])
server_frames("takeover-idle", [0, 1], [(A, hdr(4, 0, 4)), (A, hdr(4, 1, 4)), (B | IDLE, hdr(4, 0, 5) + b"x"),
                                        (B, b"\x06\x01\x01\x01")], policy=8)
server_frames("never-idle", [0], [(A, hdr(4, 0, 4)), (B | IDLE, hdr(4, 0, 5) + b"x")], policy=2)
server_frames("allow-list", [0], [(B, hdr(0, 0, 4)), (B, hdr(4, 0, 5) + b"x"), (A, hdr(0, 0, 4)),
                                  (A, hdr(4, 0, 4))], policy=1)
server_frames("not-offered", [3], [(A, hdr(4, 9, 5) + b"q"), (A, b"\x02\x09"), (A, b"\x06\x09\x01\x01")])
server_frames("own-address", [0], [(OWN, hdr(0, 0, 4)), (OWN, hdr(4, 0, 5) + b"x"), (OWN, b"\x06\x00\x01\x01"),
                                   (OWN | CLASS, hdr(0, 0, 4), PACKET_BROADCAST), (A, hdr(4, 0, 4)), (OWN, b"\x02\x00")])
server_frames("foreign", [0], [(A | 1, hdr(4, 0, 5) + b"q", 0x0800), (A | 1, hdr(0, 0, 4), 0x6812)])
server_frames("broadcast-sender", [0], [(BCAST, hdr(4, 0, 5) + b"q"), (BCAST, b"\x02\x00"), (BCAST, hdr(0, 0, 4))])
server_frames("multicast-sender", [0], [(MCAST, hdr(4, 0, 5) + b"q"), (MCAST, b"\x06\x00\x01\x01"), (MCAST, hdr(0, 0, 4))])
server_frames("other-host", [0], [(A | CLASS, hdr(4, 0, 5) + b"q", PACKET_OTHERHOST),
                                  (A | CLASS, hdr(0, 0, 4), PACKET_OUTGOING),
                                  (A | CLASS, hdr(0, 0, 4), PACKET_BROADCAST)])
# Addresses one byte away from the owner's, the allowed station's and the
# server's own, in the first byte and in the last.
server_frames("near-miss-owner", [0], [(A, hdr(4, 0, 4)), (A | NEAR, hdr(4, 0, 5) + b"x", (0, 4)),
                                       (A | NEAR, b"\x06\x00\x01\x01", (5, 0x80)),
                                       (A | NEAR, b"\x02\x00", (0, 4)), (A | NEAR, b"\x02\x00", (5, 1))])
server_frames("near-miss-allowed", [0], [(A | NEAR, hdr(0, 0, 4), (0, 4)), (A | NEAR, hdr(4, 0, 5) + b"x", (5, 0x10)),
                                         (A, hdr(4, 0, 4))], policy=1)
server_frames("near-miss-own-address", [0], [(OWN | NEAR, hdr(4, 0, 5) + b"x", (0, 4)),
                                             (OWN | NEAR, hdr(0, 0, 4), (5, 0xff))])
server_frames("duplicate-numbers", [5, 5], [(A, hdr(4, 5, 5) + b"q"), (B, hdr(6, 5, 4))])
server_frames("types", [0], [(A, hdr(t, 0, 6) + b"zz") for t in (1, 3, 5, 7, 255)])
server_frames("full-frame", [0], [(A, hdr(4, 0, 1500) + b"k" * 1496)])
server_frames("notice-serial-absent", [2, 4], [(B, b"\x06\x02\x18\x50"), (B, hdr(4, 2, 5) + b"q"),
                                             (A, hdr(4, 2, 5) + b"q"), (A | SECOND, hdr(4, 2, 5) + b"q")],
              policy=0x20)
server_frames("notice-not-offered-by-class", [0], [(A | CLASS, hdr(4, 9, 5) + b"q", PACKET_BROADCAST),
                                                   (A, hdr(4, 9, 5) + b"q"), (A, hdr(4, 9, 5) + b"q"),
                                                   (B | IDLE, hdr(4, 9, 5) + b"q"), (A, hdr(4, 8, 5) + b"q")])
server_frames("notice-refused-repeatedly", [0], [(A, hdr(4, 0, 4))] +
              [(B | (SECOND if i % 2 else 0), hdr(4, 0, 5) + b"x") for i in range(20)], policy=2)
write("fuzz_server", "queue-chunks", bytes([3, 3, 50]) + bytes([0, 20]) + b"q" * 20 + bytes([1, 7]) + b"x" * 7
      + bytes([0, 90]) + b"r" * 90 + bytes([2, 0]))
write("fuzz_server", "scan-limit", bytes([4]) + struct.pack(">HH", 256, 100)
      + bytes([0, 0, 0, 0, 0, 1, 2, 0x80 | 0x7c, 0, 0, 0x40, 0x41]))
write("fuzz_server", "output-empty", bytes([1, 0]) + struct.pack(">H", 0))
write("fuzz_server", "output-two-frames", bytes([1, 200]) + struct.pack(">H", 1497) + b"o" * 1497)
write("fuzz_server", "output-three-frames", bytes([1, 3]) + struct.pack(">H", 3000) + bytes(range(256)) * 12)
# The ring: storage 16 bytes, wrap point 9; ops (op, size, bytes) with op 0
# push latest, 1 push bounded, 2 drop, 3 clear, 4 grow.
write("fuzz_server", "ring-wrap", bytes([2, 15, 9]) + bytes([0, 5]) + b"abcde" + bytes([0, 7]) + b"fghijkl"
      + bytes([2, 3]) + b"xyz" + bytes([1, 2]) + b"mn" + bytes([4, 7]) + b"g" * 7
      + bytes([1, 20]) + b"m" * 20 + bytes([1, 5]) + b"opqrs" + bytes([3, 0]))

# fuzz_serial: a selector byte (0: the -s value as text, 1: log framing in
# chunks of a size byte and the bytes, 3: the hand-over (then 0) or break=
# (then 1)).
def serial_option(name, text):
    write("fuzz_serial", name, b"\0" + text)


serial_option("plain", b"0:/dev/ttyUSB0")
serial_option("speed-frame", b"1:/dev/ttyS1,9600,7e1")
serial_option("all-words", b"255:/dev/serial/by-id/usb-x:y-if00,rtscts,8O2,4000000")
serial_option("colon-path", b"3:/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0,xonxoff")
serial_option("bad-speed", b"0:/dev/ttyS0,9601")
serial_option("repeat", b"0:/dev/ttyS0,9600,9600")
serial_option("empty-word", b"0:/dev/ttyS0,,8n1")
serial_option("no-path", b"0:,115200")
serial_option("no-number", b":/dev/ttyS0")
serial_option("long-digits", b"0:/dev/ttyS0,99999999999999999999")
serial_option("logout-dtr", b"0:/dev/ttyS0,logout=\\x03exit\\r,dtr,9600")
serial_option("logout-escapes", b"1:/dev/ttyS0,logout=a\\\\b\\x2C\\n\\x00z")
serial_option("logout-bad-x", b"2:/dev/ttyS0,logout=\\x4")
serial_option("logout-bad-escape", b"2:/dev/ttyS0,logout=\\q,dtr")
serial_option("lock-text", b"      1234\n")
serial_option("notify-path", b"/run/systemd/notify")
serial_option("notify-abstract", b"@/org/freedesktop/systemd1/notify/123")
serial_option("watchdog-usec", b"30000000")
serial_option("status-control", b"a\nREADY=1\r\x7f")
write("fuzz_serial", "framing", b"\1" + bytes([4]) + b"ab\nc" + bytes([0]) + bytes([3]) + b"\n\n\r")
serial_option("handover-break", b"0:/dev/ttyS0,settle=250,ready=login:\\x20,break=\\x1cb")
# Hand-over: settle byte (x4 ms), ready (length, bytes), then chunks of
# (time step x40 ms, size, bytes).
write("fuzz_serial", "handover-ready", b"\3\0" + bytes([125, 7]) + b"login: "
      + bytes([1, 12]) + b"bye\r\nboard l" + bytes([1, 9]) + b"ogin: xyz" + bytes([1, 2]) + b"ok")
write("fuzz_serial", "handover-quiet", b"\3\0" + bytes([50, 0]) + bytes([1, 4]) + b"tail"
      + bytes([20, 5]) + b"fresh")
# break=: pattern (length, bytes), then chunks of (size, bytes).
write("fuzz_serial", "break-split", b"\3\1" + bytes([3]) + b"aab" + bytes([3]) + b"xaa"
      + bytes([2]) + b"ab" + bytes([4]) + b"aaab")
write("fuzz_serial", "framing-long", b"\1" + bytes([255]) + (b"line\n" * 51))


# fuzz_config: the configuration file's text, whole.
def config_file(name, text):
    write("fuzz_config", name, text)


config_file("full", b"""# the lab
interface eth1
verbose
quiet
idle 600
allow 02:00:00:00:00:0a 02:00:00:00:00:0b
log-dir /var/log/brantel
timestamps
directory 99
console 0 name=router-a serial /dev/serial/by-id/usb-FTDI_A-if00-port0,115200,8n1,logout=exit\\r
console 1 name=shell program exec /sbin/agetty - 115200 xterm-256color
console 2 name=top keep program top -d 2
""")
config_file("empty", b"")
config_file("comments-only", b"# nothing\n\n   \t\n")
config_file("twice", b"console 2 program sh\nconsole 2 program top\n")
config_file("crlf-and-tabs", b"\tinterface eth0\r\nconsole 7 name=a.b program cat # c\r\n")
config_file("bad-name", b"console 1 name=-x program sh\n")
config_file("serial-name-in-settings", b"console 4 serial /dev/ttyS1,9600,name=board,break=\\x1cb\n")
config_file("no-newline", b"directory 5")
config_file("nul", b"console 1 program a\0b\n")


sys.exit(0)

