"""A stand-in for the system log at a path of a datagram socket, for the
bench's record phase on a machine without one: it takes every datagram as
the journal would, and on SIGTERM writes how many came, and whether each
was a record from corvane, to the file it is given, then removes its
socket.

    python3 bench/syslog_stand_in.py /dev/log COUNT_FILE
"""
import os
import re
import signal
import socket
import sys

path, count_file = sys.argv[1], sys.argv[2]
log = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
log.bind(path)
os.chmod(path, 0o666)  # the programs run as www-data
came = records = 0


def stop(*_):
    log.close()
    os.unlink(path)
    with open(count_file, "w") as out:
        out.write(f"{came} {records}\n")
    sys.exit(0)


signal.signal(signal.SIGTERM, stop)
with open(count_file + ".ready", "w"):
    pass
while True:
    message = log.recv(65536)
    came += 1
    records += bool(re.fullmatch(rb"<14>corvane\[\d+\]: time=\S+ .* ms=\d+", message, re.S))
