"""The workspace tab: what the app asks orvane-cli at start-up and shutdown, and how it copes when that fails."""
import base64
import json
import os
import signal
import tempfile
import unittest

import harness
from test_app_server import App, closed_port_url

FAKE_BIN = os.path.abspath(os.path.join(harness.FIXTURES, "orvane-cli-bin"))
ICON = os.path.join(harness.HERE, "..", "..", "src", "app", "icon.svg")
PANEL_TYPE = "orvane/a1b2c3d4-0031-4000-a000-000000000031"


class TabTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.log = os.path.join(self.tmp.name, "calls.jsonl")

    def tearDown(self):
        self.tmp.cleanup()

    def env(self, path=None, **fake):
        return harness.clean_env(PATH=path or FAKE_BIN + os.pathsep + os.environ["PATH"],
                                 FAKE_CLI_LOG=self.log, **fake)

    def calls(self):
        if not os.path.exists(self.log):
            return []
        with open(self.log, encoding="utf-8") as f:
            return [json.loads(line) for line in f]

    def start(self, args=(), **env):
        app = App(["--api", closed_port_url(), *args], env=self.env(**env))
        # The first answer comes only after start-up, tab request included, is over.
        self.assertEqual(app.call("GET", "/state")[0], 200)
        return app


class OpeningAndRemoving(TabTest):
    def test_exact_command_lines_icon_and_initial_state(self):
        app = self.start(["--tab-name", "Parts; rm -rf ~"])
        url = f"http://127.0.0.1:{app.port}/"
        get, add = self.calls()
        self.assertEqual(get, ["nimbrel", "workspace", "get"])
        self.assertEqual(add[:10], ["nimbrel", "workspace", "add-tab", "--panel-id", "p1", "--panel-type", PANEL_TYPE,
                                    "--display-name", "Parts; rm -rf ~", "--display-icon"])
        prefix = "data:image/svg+xml;base64,"
        self.assertTrue(add[10].startswith(prefix), add[10][:40])
        with open(ICON, "rb") as f:
            self.assertEqual(base64.b64decode(add[10][len(prefix):], validate=True), f.read())
        self.assertEqual(add[11:], ["--initial-state", json.dumps({"url": url}, separators=(",", ":"))])

        status, reply, code = app.shutdown()
        self.assertEqual((status, reply, code), (200, {"ok": True, "shutdown": True}, 0))
        self.assertEqual(self.calls()[2:], [["nimbrel", "workspace", "remove-tab", "--name", "Parts; rm -rf ~"]])
        self.assertIn(f"OK: opened Nimbrel tab 'Parts; rm -rf ~' \u2192 {url}\n", app.out)
        self.assertEqual(app.err.count("WARN:"), 1, app.err)  # the unreachable backend only

    def test_panel_choice(self):
        marked = [{"panelType": "orvane/x-0030-4000-y"}]
        cases = [
            ("only leaf marked, another panel focused",
             {"focusedPanelId": "focused", "root": {"type": "leaf", "id": "a", "tabs": marked}}, "focused"),
            ("only leaf marked, nothing focused", {"root": {"type": "leaf", "id": "a", "tabs": marked}}, "a"),
            ("first leaf marked, second not, first focused",
             {"focusedPanelId": "a", "root": {"type": "split", "children": [
                 {"type": "leaf", "id": "a", "tabs": marked},
                 {"type": "leaf", "id": "b", "tabs": [{"panelType": "terminal"}]}]}}, "b"),
        ]
        for name, layout, panel in cases:
            with self.subTest(name):
                if os.path.exists(self.log):
                    os.remove(self.log)
                app = self.start(FAKE_CLI_LAYOUT=json.dumps(layout))
                try:
                    add = self.calls()[1]
                    self.assertEqual(add[3:5], ["--panel-id", panel])
                finally:
                    app.shutdown()

    def test_proxy_url_and_port_zero(self):
        # Port 0: the tab must name the port actually bound.
        app = App(["--api", closed_port_url()],
                  env=self.env(VSCODE_PROXY_URI="https://ws.example.dev/proxy/{{port}}/?p={{port}}"))
        url = f"https://ws.example.dev/proxy/{app.port}/?p={app.port}"
        try:
            self.assertEqual(app.call("GET", "/state")[0], 200)
            self.assertEqual(self.calls()[1][-1], json.dumps({"url": url}, separators=(",", ":")))
        finally:
            app.shutdown()
        self.assertIn(f"OK: opened Nimbrel tab 'DigiKey Search' \u2192 {url}\n", app.out)

    def test_no_tab_runs_no_child(self):
        app = self.start(["--no-tab"])
        status, reply, code = app.shutdown()
        self.assertEqual((status, reply, code), (200, {"ok": True, "shutdown": True}, 0))
        self.assertEqual(self.calls(), [])
        self.assertNotIn("Nimbrel", app.out + app.err)

    def test_interrupt_leaves_the_tab(self):
        app = self.start()
        app.proc.send_signal(signal.SIGINT)
        self.assertEqual(app.proc.wait(timeout=30), -signal.SIGINT)
        app.stop()
        self.assertEqual([c[2] for c in self.calls()], ["get", "add-tab"])


class Failures(TabTest):
    def test_tab_failures_warn_and_the_app_keeps_serving(self):
        empty = tempfile.mkdtemp(dir=self.tmp.name)
        cases = [
            ("tool missing", {"path": empty}, "orvane-cli workspace get: No such file or directory"),
            ("get fails", {"FAKE_CLI_FAIL": "get", "FAKE_CLI_STATUS": "3", "FAKE_CLI_STDERR": "no workspace \xb5\n"},
             "orvane-cli workspace get failed: no workspace \xb5"),
            ("get fails with a forged line", {"FAKE_CLI_FAIL": "get",
                                             "FAKE_CLI_STDERR": "bad\r\nOK: opened Nimbrel tab \x1b]0;t\x07\n"},
             "orvane-cli workspace get failed: bad  OK: opened Nimbrel tab \ufffd"),
            ("get never ends", {"FAKE_CLI_HANG": "get"}, "orvane-cli timed out after 10 s"),
            ("get prints no JSON", {"FAKE_CLI_LAYOUT": "Workspace: main"}, "parse workspace JSON: "),
            ("no panels", {"FAKE_CLI_LAYOUT": '{"panels":[]}'}, "no panels found in workspace"),
            ("add-tab rejected", {"FAKE_CLI_FAIL": "add-tab", "FAKE_CLI_STDERR": "panel p1 is gone"},
             "orvane-cli add-tab failed: panel p1 is gone"),
        ]
        for name, env, reason in cases:
            with self.subTest(name):
                if os.path.exists(self.log):
                    os.remove(self.log)
                app = self.start(**env)
                url = f"http://127.0.0.1:{app.port}/"
                self.assertEqual(app.call("POST", "/console", {"still": "serving"}), (200, {"ok": True}))
                status, reply, code = app.shutdown()
                self.assertEqual((status, code), (200, 0))
                warning = "WARN: couldn't open tab via orvane-cli: " + reason
                start = app.err.find(warning)
                self.assertNotEqual(start, -1, app.err)
                self.assertIn(f". You can still open {url} manually.\n", app.err[start:])
                self.assertNotIn("opened Nimbrel tab", app.out)
                if name != "tool missing":  # removal is tried even though the tab never opened
                    self.assertEqual(self.calls()[-1], ["nimbrel", "workspace", "remove-tab", "--name", "DigiKey Search"])

    def test_removal_that_never_ends_is_given_up_and_shutdown_goes_on(self):
        app = self.start(FAKE_CLI_HANG="remove-tab")
        status, reply, code = app.shutdown()
        self.assertEqual((status, reply, code), (200, {"ok": True, "shutdown": True}, 0))
        self.assertEqual(self.calls()[-1][2], "remove-tab")
        self.assertTrue(app.out.endswith("OK: shutdown requested, exiting\n"), app.out)

    def test_failed_removal_is_silent(self):
        app = self.start(FAKE_CLI_FAIL="remove-tab", FAKE_CLI_STDERR="no such tab\n", FAKE_CLI_STATUS="4")
        status, reply, code = app.shutdown()
        self.assertEqual((status, reply, code), (200, {"ok": True, "shutdown": True}, 0))
        self.assertEqual(self.calls()[-1][2], "remove-tab")
        self.assertNotIn("no such tab", app.out + app.err)
        self.assertTrue(app.out.endswith("OK: shutdown requested, exiting\n"), app.out)


if __name__ == "__main__":
    unittest.main()
