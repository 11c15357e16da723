#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# Appends findings to an alert log at a steady rate, the way the engine
# does: one JSON line per finding, each written with a single append.
# Usage: soak_writer.py LOG RATE SECONDS
import json
import os
import sys
import time

SOURCES = ["Network", "Process", "Persistence", "Files", "DNS", "System"]
# Mostly quiet findings; one in twenty high or critical, so notifications and
# the tray's alert state are part of the load.
SEVERITIES = ["info"] * 9 + ["low"] * 6 + ["medium"] * 4 + ["high", "critical"]


def main():
    log, rate, seconds = sys.argv[1], int(sys.argv[2]), float(sys.argv[3])
    fd = os.open(log, os.O_WRONLY | os.O_APPEND | os.O_CREAT, 0o644)
    start = time.monotonic()
    n = 0
    while True:
        elapsed = time.monotonic() - start
        if elapsed >= seconds:
            break
        due = int(elapsed * rate) + 1
        while n < due:
            finding = {
                "ts_unix": int(time.time()),
                "source": SOURCES[n % len(SOURCES)],
                "severity": SEVERITIES[n % len(SEVERITIES)],
                "title": f"soak finding {n}",
                "detail": f"Process: soak{n % 97}.exe\nPath: /opt/soak/bin/soak{n % 97}\nAction: none",
                "pid": 1000 + n % 5000,
            }
            os.write(fd, (json.dumps(finding) + "\n").encode())
            n += 1
        time.sleep(0.005)
    os.close(fd)
    print(f"writer: {n} findings in {seconds:.0f} s", file=sys.stderr)


if __name__ == "__main__":
    main()
