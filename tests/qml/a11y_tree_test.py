#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Reads the panel's accessibility tree as a screen reader does.

Run inside a session bus (dbus-run-session): starts its own X server on a
free display, the panel (argv[1]) with the Qt accessibility bridge on, and
reads the tree through AT-SPI. Every button, switch, option, tab and list
item must be named in the current language, switches and options must expose
their state, and the press and toggle actions must work."""

import os
import subprocess
import sys
import time
import unittest

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

PANEL = None
DEADLINE_S = 30

NAMED_ROLES = {"push button", "check box", "radio button", "page tab", "list item", "toggle button", "heading",
               "list", "text"}


def start_xvfb():
    """An X server on the first free display number; returns (process, display)."""
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
        pass_fds=[write_end], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    number = b""
    with os.fdopen(read_end, "rb") as pipe:
        while not number.endswith(b"\n"):
            chunk = pipe.read(1)
            if not chunk:
                raise RuntimeError("Xvfb did not say its display")
            number += chunk
    return xvfb, ":" + number.decode().strip()


def wait_for(what, probe, seconds=DEADLINE_S):
    """probe() until it returns something true; fails the test at the deadline."""
    end = time.monotonic() + seconds
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() > end:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(0.2)


def walk(node, depth=0):
    if node is None or depth > 60:
        return
    yield node
    try:
        count = node.get_child_count()
    except gi.repository.GLib.Error:
        return
    for i in range(count):
        try:
            child = node.get_child_at_index(i)
        except gi.repository.GLib.Error:
            continue
        yield from walk(child, depth + 1)


def controls(app):
    """(role, name, node) of every control, heading and list of the window,
    also those scrolled out of view."""
    out = []
    for node in walk(app):
        try:
            role = node.get_role_name()
            if role in NAMED_ROLES:
                out.append((role, node.get_name() or "", node))
        except gi.repository.GLib.Error:
            continue
    return out


def find(app, role, name):
    for r, n, node in controls(app):
        if r == role and n == name:
            return node
    return None


def checked(node):
    return node.get_state_set().contains(Atspi.StateType.CHECKED)


def do_action(node, wanted):
    names = [node.get_action_name(i) for i in range(node.get_n_actions())]
    for i, name in enumerate(names):
        if name.lower() == wanted.lower():
            assert node.do_action(i), wanted + " refused"
            return
    raise AssertionError("%s has no %s action, only %s" % (node.get_name(), wanted, names))


class AccessibilityTree(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.xvfb, display = start_xvfb()
        env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1",
                   QT_ACCESSIBILITY="1")
        cls.panel = subprocess.Popen([PANEL], env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        line = cls.panel.stdout.readline()
        if line.strip() != "ready":
            cls.tearDownClass()
            raise RuntimeError("the panel did not start: " + repr(line))
        Atspi.init()

        def panel_app():
            desktop = Atspi.get_desktop(0)
            for i in range(desktop.get_child_count()):
                app = desktop.get_child_at_index(i)
                if app is not None and app.get_process_id() == cls.panel.pid:
                    return app
            return None

        cls.app = wait_for("the panel on the accessibility bus", panel_app)
        cls.app.set_cache_mask(Atspi.Cache.NONE)
        wait_for("the dashboard in the tree", lambda: find(cls.app, "page tab", "Live feed"))

    @classmethod
    def tearDownClass(cls):
        for proc in (getattr(cls, "panel", None), getattr(cls, "xvfb", None)):
            if proc is not None and proc.poll() is None:
                proc.terminate()
                try:
                    proc.wait(10)
                except subprocess.TimeoutExpired:
                    proc.kill()

    def language(self, english, turkish):
        return turkish if self.turkish else english

    def check_tree(self):
        items = controls(self.app)
        unnamed = [(role, node.get_index_in_parent()) for role, name, node in items if not name.strip()]
        self.assertEqual(unnamed, [], "controls without a name")
        by_role = {}
        for role, name, node in items:
            by_role.setdefault(role, {})[name] = node
        t = self.language
        expected = {
            "push button": [t("Theme: Dark", "Tema: Koyu"), t("Language: English", "Dil: Türkçe"), "Stop",
                            t("Burst threshold: increase", "Patlama eşiği: artır"), t("Add game", "Oyun ekle"),
                            t("Remove gta5.exe", "Kaldır: gta5.exe")],
            "page tab": [t("Live feed", "Canlı akış"), t("Connections", "Bağlantılar"), t("Quarantine", "Karantina")],
            "check box": [t("Start at login", "Açılışta başlat"), t("Game mode", "Oyun modu"),
                          t("Auto-response", "Otomatik yanıt")],
            "radio button": [t("Monitor", "İzleme"), t("All", "Tümü"), "Low", "Medium", "High", "Critical"],
            "list item": ["CRITICAL Reverse shell to 203.0.113.7:4444, 14:05"],
            "list": [t("Live feed", "Canlı akış")],
            "heading": [t("Settings", "Ayarlar"), t("Protection level", "Koruma seviyesi"),
                        t("Auto-response", "Otomatik yanıt"), t("Ransomware", "Fidye yazılımı"),
                        t("Phone alerts (ntfy.sh)", "Telefon bildirimleri (ntfy.sh)")],
            "text": [t("Phone alert topic", "Telefon bildirimi konusu"), t("Game process name", "Oyun işlem adı")],
        }
        for role, names in expected.items():
            for name in names:
                self.assertIn(name, by_role.get(role, {}), "%s %r in %s" % (role, name, sorted(by_role.get(role, {}))))

        # Switches and options tell their state; the selected tab too.
        self.assertTrue(checked(by_role["check box"][t("Start at login", "Açılışta başlat")]))
        self.assertTrue(checked(by_role["check box"][t("Game mode", "Oyun modu")]))
        self.assertTrue(checked(by_role["radio button"][t("All", "Tümü")]))
        self.assertFalse(checked(by_role["radio button"][t("Monitor", "İzleme")]))
        alert_at = [node for role, name, node in items if role == "radio button" and name == "Medium"]
        self.assertEqual([checked(n) for n in alert_at], [True])
        live = by_role["page tab"][t("Live feed", "Canlı akış")].get_state_set()
        self.assertTrue(live.contains(Atspi.StateType.SELECTED) and live.contains(Atspi.StateType.CHECKED))
        self.assertFalse(checked(by_role["page tab"][t("Quarantine", "Karantina")]))

    def test_tree_in_both_languages_and_actions(self):
        self.turkish = False
        self.check_tree()

        # Press on the language button switches the whole tree to Turkish.
        do_action(find(self.app, "push button", "Language: English"), "Press")
        wait_for("the Turkish tree", lambda: find(self.app, "page tab", "Canlı akış"))
        self.turkish = True
        self.check_tree()

        # Toggle on a switch reports the change; the switch then shows the
        # stored state.
        game = find(self.app, "check box", "Oyun modu")
        do_action(game, "Toggle")
        wait_for("game mode off", lambda: not checked(find(self.app, "check box", "Oyun modu")))

        # Press on a tab selects it; on an option, selects it.
        do_action(find(self.app, "page tab", "Bağlantılar"), "Press")
        wait_for("the connections tab", lambda: checked(find(self.app, "page tab", "Bağlantılar")))
        wait_for("connection rows as list items",
                 lambda: any(role == "list item" and name.startswith("nc.exe, 203.0.113.7:4444")
                             for role, name, node in controls(self.app)))
        do_action(find(self.app, "radio button", "Aggressive" if not self.turkish else "Saldırgan"), "Toggle")
        wait_for("the preset selected", lambda: checked(find(self.app, "radio button", "Saldırgan")))

        # Closed to the tray the window is destroyed; built anew, its tree
        # is whole again, named, and shows the state it was left in.
        self.panel.stdin.write("rebuild\n")
        self.panel.stdin.flush()
        self.assertEqual(self.panel.stdout.readline().strip(), "rebuilt")
        wait_for("the rebuilt window in the tree",
                 lambda: find(self.app, "page tab", "Bağlantılar") and checked(find(self.app, "page tab", "Bağlantılar")))
        items = controls(self.app)
        self.assertEqual([(role, node.get_index_in_parent()) for role, name, node in items if not name.strip()], [],
                         "controls without a name after the rebuild")
        self.assertTrue(checked(find(self.app, "radio button", "Saldırgan")))
        self.assertFalse(checked(find(self.app, "check box", "Oyun modu")))
        self.assertFalse(checked(find(self.app, "page tab", "Canlı akış")))
        do_action(find(self.app, "page tab", "Canlı akış"), "Press")
        wait_for("the feed tab after the rebuild", lambda: checked(find(self.app, "page tab", "Canlı akış")))
        self.assertIn("CRITICAL Reverse shell to 203.0.113.7:4444, 14:05",
                      [name for role, name, node in controls(self.app) if role == "list item"])


if __name__ == "__main__":
    PANEL = sys.argv.pop(1)
    unittest.main(verbosity=2)
