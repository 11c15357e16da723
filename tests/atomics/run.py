#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Atomic Red Team's Linux tests against a real Tarnwick_engine.

Each test that can run offline on a Debian machine runs in a sandbox that
cannot harm this one: private mount, network and process namespaces, the
root file system seen through an overlay whose writes go to a throw-away
tmpfs, loopback as the only network, a time limit, and the test's own
cleanup. The engine runs outside with the product's rules and watches only
this script's descendants. Tests that need the internet, another system, a
graphical session, hardware, or change what the sandbox does not isolate
(the kernel, the host's services) are skipped and listed with the reason.

After each test a witness program matched by a rule of this harness alone
runs outside the sandbox; once its finding is in the log, every finding
logged since the previous witness is the test's (decided on an event, not
on time). Prints per tactic and technique: run, skipped (why), detected,
and the findings' titles. Exit 0 when every runnable test ran; detection
is measured, not required.
"""

import argparse
import collections
import glob
import json
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import time

import yaml

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
DEFAULT_ATOMICS = "/work/shared/corpus/atomic-red-team-linux/atomics"

# The first tactic ATT&CK lists for each technique of the Linux atomics.
TACTICS = {
    "T1001": "Command and Control", "T1003": "Credential Access", "T1005": "Collection", "T1007": "Discovery",
    "T1014": "Defense Evasion", "T1016": "Discovery", "T1018": "Discovery", "T1027": "Defense Evasion",
    "T1030": "Exfiltration", "T1033": "Discovery", "T1036": "Defense Evasion", "T1037": "Persistence",
    "T1040": "Credential Access", "T1046": "Discovery", "T1048": "Exfiltration", "T1049": "Discovery",
    "T1053": "Execution", "T1055": "Defense Evasion", "T1056": "Collection", "T1057": "Discovery",
    "T1059": "Execution", "T1069": "Discovery", "T1070": "Defense Evasion", "T1071": "Command and Control",
    "T1074": "Collection", "T1078": "Persistence", "T1082": "Discovery", "T1083": "Discovery",
    "T1087": "Discovery", "T1090": "Command and Control", "T1095": "Command and Control", "T1098": "Persistence",
    "T1102": "Command and Control", "T1105": "Command and Control", "T1110": "Credential Access",
    "T1113": "Collection", "T1115": "Collection", "T1124": "Discovery", "T1132": "Command and Control",
    "T1135": "Discovery", "T1136": "Persistence", "T1140": "Defense Evasion", "T1176": "Persistence",
    "T1195": "Initial Access", "T1201": "Discovery", "T1217": "Discovery", "T1222": "Defense Evasion",
    "T1485": "Impact", "T1486": "Impact", "T1489": "Impact", "T1496": "Impact", "T1497": "Defense Evasion",
    "T1518": "Discovery", "T1529": "Impact", "T1531": "Impact", "T1543": "Persistence", "T1546": "Persistence",
    "T1547": "Persistence", "T1548": "Privilege Escalation", "T1552": "Credential Access",
    "T1553": "Defense Evasion", "T1555": "Credential Access", "T1556": "Credential Access",
    "T1560": "Collection", "T1564": "Defense Evasion", "T1567": "Exfiltration", "T1568": "Command and Control",
    "T1569": "Execution", "T1571": "Command and Control", "T1572": "Command and Control",
    "T1574": "Persistence", "T1578": "Defense Evasion", "T1580": "Discovery", "T1595": "Reconnaissance",
    "T1614": "Discovery", "T1652": "Discovery", "T1659": "Initial Access",
    # Techniques split out of Impair Defenses (T1562) in later ATT&CK
    # releases.
    "T1685": "Defense Evasion", "T1686": "Defense Evasion", "T1689": "Defense Evasion", "T1690": "Defense Evasion",
}

# Why a test cannot run here, by what its commands contain; the first that
# applies is given. Checked over the command, the cleanup, the
# prerequisites and the input arguments' defaults.
SKIPS = [
    ("needs the internet", re.compile(r"https?://|\bcurl\b|\bwget\b|git clone|\bpip3? install|\bgem install|"
                                      r"\bapt(-get)?\b|\byum\b|\bdnf\b|\bzypper\b|\bsnap install|\bnpm\b|\bgo get")),
    ("another system (ESXi, macOS, containers, cloud)", re.compile(
        r"\besxcli\b|\bvim-cmd\b|\blaunchctl\b|\bosascript\b|\bdefaults write\b|\bdocker\b|\bkubectl\b|\baws\b|"
        r"\bgcloud\b|\baz\b|\bpodman\b|\bsecurity find|\bdscl\b|/Library/|\.app/|\bplutil\b")),
    ("a graphical session", re.compile(r"\bxdotool\b|\bxclip\b|\bxsel\b|\bxinput\b|\bxwd\b|\bimport -window\b|"
                                       r"\bDISPLAY\b|\bgnome-|\bzenity\b|\bxterm\b|\bfirefox\b|\bchrom")),
    ("hardware", re.compile(r"/dev/video|\barecord\b|\bbluetooth|\blsusb\b|/dev/snd|\bv4l")),
    ("changes the kernel or the host's services", re.compile(
        r"\binsmod\b|\bmodprobe\b|\brmmod\b|\bsysctl\b|/proc/sys/|\bsystemctl\b|\bservice\s|\bjournalctl\b|"
        r"\bloginctl\b|\bauditctl\b|\bsetenforce\b|\breboot\b|\bshutdown\b|\bhalt\b|\bpoweroff\b|\binit [06]\b|"
        r"\bswapoff\b|\bkexec\b|\bbpftool\b|\bdbus-send\b|\bgdbus\b|\bmkfs|\bfdisk\b|\bparted\b|/dev/sd|/dev/nvme|"
        r"\bdmesg -c\b|\bhwclock\b|\bdate -s\b|\btimedatectl\b|\bhostnamectl\b")),
]

SANDBOX = r"""
# Every step of the set-up must hold, or the test does not run.
set -eu
T="$1"; shift
mount --make-rprivate /
mount -t tmpfs -o size=512m tarnwick-art "$T"
mkdir -p "$T/upper" "$T/work" "$T/root"
mount -t overlay overlay -o "lowerdir=/,upperdir=$T/upper,workdir=$T/work" "$T/root"
mount -t proc proc "$T/root/proc"
# What of the kernel /proc can change stays read-only.
for p in sys irq bus fs acpi sysrq-trigger; do
    [ -e "$T/root/proc/$p" ] || continue
    mount --bind "$T/root/proc/$p" "$T/root/proc/$p"
    mount -o remount,bind,ro "$T/root/proc/$p"
done
# A /dev of its own: never the machine's, whose nodes a test could delete.
mount -t tmpfs -o mode=0755,size=1m tarnwick-dev "$T/root/dev"
for n in "null 1 3" "zero 1 5" "full 1 7" "random 1 8" "urandom 1 9" "tty 5 0"; do
    set -- $n
    mknod -m 0666 "$T/root/dev/$1" c "$2" "$3"
done
ln -s /proc/self/fd "$T/root/dev/fd"
ln -s /proc/self/fd/0 "$T/root/dev/stdin"
ln -s /proc/self/fd/1 "$T/root/dev/stdout"
ln -s /proc/self/fd/2 "$T/root/dev/stderr"
mkdir "$T/root/dev/pts" "$T/root/dev/shm"
mount -t devpts -o newinstance,ptmxmode=0666 devpts "$T/root/dev/pts"
ln -s pts/ptmx "$T/root/dev/ptmx"
mount -t tmpfs tmpfs "$T/root/dev/shm"
mount -t tmpfs tmpfs "$T/root/tmp"
mount -t tmpfs -o mode=0755 tmpfs "$T/root/run"
mount -t sysfs -o ro sysfs "$T/root/sys" 2>/dev/null || true
ip link set lo up 2>/dev/null || true
# The harness's own scripts lie where only root can write, so running them
# is no finding of its own.
mkdir -m 0700 "$T/root/run/art"
cp "$SCRIPT_DIR/test.sh" "$SCRIPT_DIR/cleanup.sh" "$T/root/run/art/"
cd "$T/root"
# Root without the powers that reach past the namespaces: no mounts (so the
# read-only parts stay so), no chroot or file handles (the ways out of a
# chroot), modules, raw devices, device nodes, clock, reboot or BPF.
DROP=-sys_admin,-sys_module,-sys_rawio,-mknod,-sys_time,-sys_boot,-syslog,-mac_admin,-mac_override,-sys_resource
DROP=$DROP,-sys_tty_config,-wake_alarm,-block_suspend,-audit_control,-audit_write,-linux_immutable,-sys_pacct,-bpf,-perfmon
DROP=$DROP,-checkpoint_restore,-lease,-sys_nice,-sys_chroot,-dac_read_search
set +e
chroot "$T/root" /usr/bin/setpriv --bounding-set "$DROP" /usr/bin/timeout -s KILL "$LIMIT" /bin/bash /run/art/test.sh
echo "exit $?" > "$SCRIPT_DIR/status"
chroot "$T/root" /usr/bin/setpriv --bounding-set "$DROP" /usr/bin/timeout -s KILL "$LIMIT" /bin/bash /run/art/cleanup.sh
"""

WITNESS_RULE = """rules:
  - id: art/witness
    title: Harness witness
    severity: info
    event: process
    detection:
      selection:
        Image|endswith: /sleep
        CommandLine|endswith: '{marker}'
      condition: selection
"""


def read_alerts(path, offset):
    """The alert lines appended since `offset`, and the new offset."""
    try:
        with open(path, "rb") as f:
            f.seek(offset)
            data = f.read()
    except FileNotFoundError:
        return [], offset
    end = data.rfind(b"\n")
    if end < 0:
        return [], offset
    out = []
    for line in data[:end].splitlines():
        try:
            out.append(json.loads(line))
        except ValueError:
            pass
    return out, offset + end + 1


def substitute(text, args, atomics):
    text = text or ""
    for name, arg in (args or {}).items():
        text = text.replace("#{" + name + "}", str((arg or {}).get("default", "")))
    return text.replace("PathToAtomicsFolder", atomics).replace("$PathToAtomicsFolder", atomics)


def skip_reason(test, atomics):
    ex = test.get("executor") or {}
    if ex.get("name") not in ("sh", "bash"):
        return f"executor {ex.get('name')}"
    args = test.get("input_arguments") or {}
    parts = [ex.get("command"), ex.get("cleanup_command")]
    for d in test.get("dependencies") or []:
        parts += [d.get("prereq_command"), d.get("get_prereq_command")]
    parts += [str((arg or {}).get("default", "")) for arg in args.values()]
    text = "\n".join(substitute(p, args, atomics) for p in parts if p)
    for why, pattern in SKIPS:
        if pattern.search(text):
            return why
    return None


class Engine:
    def __init__(self, binary, tmp):
        self.data = os.path.join(tmp, "data")
        self.rules = os.path.join(tmp, "rules")
        os.makedirs(self.data)
        shutil.copytree(os.path.join(REPO, "rules"), self.rules)
        self.marker = str(random.randint(100000, 999999))
        with open(os.path.join(self.rules, "zz-harness.yml"), "w") as f:
            f.write(WITNESS_RULE.format(marker=self.marker))
        for d, _, files in os.walk(self.rules):
            os.chmod(d, 0o755)
            for name in files:
                os.chmod(os.path.join(d, name), 0o644)
        self.log = os.path.join(self.data, "Tarnwick.log.jsonl")
        self.offset = 0
        self.err = open(os.path.join(tmp, "engine.stderr"), "w")
        self.proc = subprocess.Popen(
            [binary, "run", "--data-dir", self.data, "--rules-dir", self.rules, "--report-local-peers",
             "--only-descendants-of", str(os.getpid()), "--stats-ms", "1000"],
            stdout=subprocess.DEVNULL, stderr=self.err)
        self.witnesses = 0
        self.wait_for(lambda a: a.get("title") == "Sentinels ready", 30)

    def wait_for(self, match, secs):
        """The alerts logged until one matches (itself included); raises on timeout."""
        got = []
        deadline = time.time() + secs
        while time.time() < deadline:
            new, self.offset = read_alerts(self.log, self.offset)
            for i, a in enumerate(new):
                got.append(a)
                if match(a):
                    # Put back what came after it.
                    rest = new[i + 1:]
                    self.pending = rest
                    return got
            if self.proc.poll() is not None:
                raise RuntimeError("the engine ended")
            time.sleep(0.05)
        raise RuntimeError("timed out waiting for the engine")

    def findings_until_witness(self):
        self.witnesses += 1
        tag = f"{self.witnesses}{self.marker}"
        w = subprocess.Popen(["/bin/sleep", f"0.{tag}"])
        got = list(getattr(self, "pending", []))
        self.pending = []
        got += self.wait_for(lambda a: a.get("title") == "Harness witness" and a.get("pid") == w.pid, 60)
        w.wait()
        return [a for a in got if a.get("title") != "Harness witness" and a.get("source") != "System"]

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
        self.err.close()


def run_test(test, atomics, tmp, limit):
    args = test.get("input_arguments") or {}
    ex = test["executor"]
    work = tempfile.mkdtemp(dir=tmp)
    prereqs = []
    for d in test.get("dependencies") or []:
        check = substitute(d.get("prereq_command"), args, atomics)
        get = substitute(d.get("get_prereq_command"), args, atomics)
        prereqs.append(f"if ! ( {check}\n) >/dev/null 2>&1; then ( {get}\n) >/dev/null 2>&1; fi")
    shell = "/bin/bash" if ex["name"] == "bash" else "/bin/sh"
    with open(os.path.join(work, "test.sh"), "w") as f:
        f.write("cd /tmp\n" + "\n".join(prereqs) + "\n")
        f.write(f"{shell} <<'TARNWICK_ART_EOF'\n{substitute(ex['command'], args, atomics)}\nTARNWICK_ART_EOF\n")
    with open(os.path.join(work, "cleanup.sh"), "w") as f:
        f.write(f"cd /tmp\n{shell} <<'TARNWICK_ART_EOF'\n{substitute(ex.get('cleanup_command'), args, atomics)}\n"
                "TARNWICK_ART_EOF\n")
    with open(os.path.join(work, "sandbox.sh"), "w") as f:
        f.write(SANDBOX)
    mnt = os.path.join(work, "mnt")
    os.makedirs(mnt)
    # A clean environment, as a fresh root login would have.
    env = {"PATH": "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin", "HOME": "/root", "USER": "root",
           "LANG": "C.UTF-8", "SCRIPT_DIR": work, "LIMIT": str(limit)}
    t0 = time.time()
    try:
        subprocess.run(["unshare", "--mount", "--net", "--pid", "--uts", "--ipc", "--fork", "--kill-child", "/bin/bash",
                        os.path.join(work, "sandbox.sh"), mnt],
                       env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=3 * limit + 30)
        status = open(os.path.join(work, "status")).read().strip() if os.path.exists(
            os.path.join(work, "status")) else "no status"
    except subprocess.TimeoutExpired:
        status = "timed out"
    shutil.rmtree(work, ignore_errors=True)
    return status, time.time() - t0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--engine", default=os.path.join(REPO, "build", "default", "bin", "Tarnwick_engine"))
    ap.add_argument("--atomics", default=DEFAULT_ATOMICS)
    ap.add_argument("--only", default="", help="run only techniques starting with this id")
    ap.add_argument("--limit", type=int, default=20, help="seconds per test command")
    ap.add_argument("--json", help="write the results here too")
    opt = ap.parse_args()
    if os.geteuid() != 0:
        print("SKIP: the sandbox needs namespaces and mounts (run as root)")
        return 77
    if not os.path.isdir(opt.atomics):
        print(f"SKIP: no atomics at {opt.atomics}")
        return 77
    if shutil.which("unshare") is None:
        print("SKIP: unshare is missing")
        return 77

    tests = []
    for path in sorted(glob.glob(os.path.join(opt.atomics, "T*", "T*.yaml"))):
        with open(path) as f:
            doc = yaml.safe_load(f)
        tech = doc.get("attack_technique", "")
        if opt.only and not tech.startswith(opt.only):
            continue
        for t in doc.get("atomic_tests") or []:
            if "linux" in (t.get("supported_platforms") or []):
                tests.append((tech, doc.get("display_name", ""), t))

    tmp = tempfile.mkdtemp(prefix="tarnwick-art-", dir=os.path.join(REPO, "build"))
    os.chmod(tmp, 0o755)
    engine = Engine(opt.engine, tmp)
    rows = []
    t0 = time.time()
    try:
        for tech, name, t in tests:
            why = skip_reason(t, opt.atomics)
            row = {"technique": tech, "name": name, "test": t.get("name", ""),
                   "tactic": TACTICS.get(tech.split(".")[0], "Unmapped")}
            if why:
                row.update(outcome="skipped", why=why, findings=[])
            else:
                status, secs = run_test(t, opt.atomics, tmp, opt.limit)
                found = engine.findings_until_witness()
                row.update(outcome="run", status=status, secs=round(secs, 1),
                           findings=sorted({f"{a.get('title')} ({a.get('severity')})" for a in found}))
            rows.append(row)
            print(f"{tech:12} {row['outcome']:8} {len(row['findings'])} findings  {row['test'][:60]}"
                  + (f"  [{row['why']}]" if row.get("why") else ""), flush=True)
    finally:
        engine.stop()
        shutil.rmtree(tmp, ignore_errors=True)

    # Per tactic and technique.
    print()
    print("| Tactic | Technique | Run | Skipped (why) | Detected | Findings |")
    print("|---|---|---|---|---|---|")
    by = collections.OrderedDict()
    for r in sorted(rows, key=lambda r: (r["tactic"], r["technique"])):
        by.setdefault((r["tactic"], r["technique"]), []).append(r)
    totals = collections.Counter()
    for (tactic, tech), rs in by.items():
        ran = [r for r in rs if r["outcome"] == "run"]
        skipped = collections.Counter(r["why"] for r in rs if r["outcome"] == "skipped")
        detected = [r for r in ran if r["findings"]]
        titles = sorted({f for r in detected for f in r["findings"]})
        totals.update(run=len(ran), skipped=sum(skipped.values()), detected=len(detected))
        print(f"| {tactic} | {tech} {rs[0]['name']} | {len(ran)} | "
              f"{sum(skipped.values())}{' (' + '; '.join(f'{n} {w}' for w, n in skipped.items()) + ')' if skipped else ''} | "
              f"{len(detected)} | {'; '.join(titles)[:300]} |")
    print()
    per_tactic = collections.OrderedDict()
    for r in rows:
        c = per_tactic.setdefault(r["tactic"], collections.Counter())
        c["tests"] += 1
        c["run"] += r["outcome"] == "run"
        c["detected"] += r["outcome"] == "run" and bool(r["findings"])
    print("| Tactic | Tests | Run | Detected |")
    print("|---|---|---|---|")
    for tactic in sorted(per_tactic):
        c = per_tactic[tactic]
        print(f"| {tactic} | {c['tests']} | {c['run']} | {c['detected']} |")
    why_totals = collections.Counter(r["why"] for r in rows if r["outcome"] == "skipped")
    print()
    print(f"Linux tests: {len(rows)}; run {totals['run']}, skipped {totals['skipped']}, "
          f"detected {totals['detected']} of those run; {time.time() - t0:.0f} s")
    for why, n in why_totals.most_common():
        print(f"  skipped, {why}: {n}")
    if opt.json:
        with open(opt.json, "w") as f:
            json.dump(rows, f, indent=1)
    return 0


if __name__ == "__main__":
    sys.exit(main())
