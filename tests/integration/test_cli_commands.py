"""search, part and health: backend resolution, output streams and exit statuses."""
import json
import unittest

from fake_backend import FakeBackend
from harness import CLOSED_URL, VERSION, clean_env, run, run_on_pty, run_with_stdout

RESULT = {
    "components": [{
        "attributes": [{"name": "Voltage", "value": "1.25V", "unit": "dropped"}],
        "category": "Regulators", "datasheet_url": None, "description": "IC REG", "digikey_pn": "296-LM317-ND",
        "image_url": None, "lead_time": "6 weeks", "lifecycle": "Active", "manufacturer": "TI", "min_order": 1,
        "mpn": "LM317", "mult": 1, "popularity": "high", "price_tiers": [{"price": "$0.5000", "qty": 1, "x": 1}],
        "product_url": None, "rohs": "ROHS3 Compliant", "stock": 12345, "stock_text": "12,345 In Stock",
        "unit_price": "$0.5000", "surprise": True,
    }],
    "count": 99, "query": "LM317", "extra": {"nested": 1},
}


def lines(data):
    return data.decode().splitlines()


class ThroughABackend(unittest.TestCase):
    def setUp(self):
        self.backend = FakeBackend()
        self.addCleanup(self.backend.close)

    def answer(self, status, body):
        self.backend.status, self.backend.body = status, body

    def test_search_prints_the_normalised_result(self):
        self.answer(200, RESULT)
        r = run(["search", "LM317", "--api", self.backend.base])
        self.assertEqual(r.returncode, 0, r.stderr)
        # The verdict counts the components received, not the answer's count.
        self.assertEqual(lines(r.stderr), ["OK: 1 components (query: LM317)"])
        printed = json.loads(r.stdout)
        self.assertNotIn("extra", printed)
        component = printed["components"][0]
        self.assertNotIn("surprise", component)
        self.assertEqual(component["attributes"], [{"name": "Voltage", "value": "1.25V"}])
        self.assertEqual(component["price_tiers"], [{"price": "$0.5000", "qty": 1}])
        self.assertEqual(printed["count"], 99)
        # Pretty, two spaces, members sorted at every depth.
        self.assertEqual(r.stdout.decode(), json.dumps(printed, indent=2, sort_keys=True,
                                                        ensure_ascii=False) + "\n")
        method, path, body = self.backend.requests[-1]
        self.assertEqual((method, path), ("POST", "/"))
        self.assertEqual(body, b'{"action":"search","inStockOnly":false,"keyword":"LM317","limit":10}')

    def test_verdict_coloured_only_on_a_terminal(self):
        # search X | jq . with standard error on a terminal
        self.answer(200, RESULT)
        out, err, status = run_on_pty(["search", "LM317", "--api", self.backend.base], clean_env(),
                                      stdout_tty=False, stderr_tty=True)
        self.assertEqual(status, 0)
        self.assertEqual(err, "\x1b[32m\x1b[1mOK:\x1b[0m 1 components (query: LM317)\n")
        self.assertNotIn("\x1b", out)
        json.loads(out)

    def test_action_bodies_pass_values_unchanged(self):
        self.answer(200, RESULT)
        run(["search", " LM317 ", "--limit", "999", "--in-stock-only", "--api", self.backend.base])
        self.assertEqual(self.backend.requests[-1][2],
                         b'{"action":"search","inStockOnly":true,"keyword":" LM317 ","limit":999}')
        run(["part", "296-LM317-ND", "--api", self.backend.base])
        self.assertEqual(self.backend.requests[-1][2], b'{"action":"part","partNumber":"296-LM317-ND"}')

    def test_base_urls_join_with_one_slash(self):
        self.answer(200, RESULT)
        for base, action_path, health_path in (
                (self.backend.base, "/", "/health"),
                (self.backend.base + "/", "/", "/health"),
                (self.backend.base + "/dk", "/dk/", "/dk/health"),
                (self.backend.base + "/dk/", "/dk/", "/dk/health")):
            run(["search", "x", "--api", base])
            self.assertEqual(self.backend.requests[-1][1], action_path, base)
            run(["health", "--api", base])
            self.assertEqual(self.backend.requests[-1][1], health_path, base)

    def test_backend_errors(self):
        cases = [
            (400, {"error": "keyword is required"}, "keyword is required"),
            (200, b"<html>not json</html>", "backend JSON parse failed: "),
            (200, {"error": None, "count": 0, "query": "q"}, "response parse: missing field `components`"),
            (200, {"components": [], "count": -1, "query": "q"}, "response parse: "),
            (200, [1, 2], "response parse: "),
            (200, b"[" * 100000, "backend JSON parse failed: "),
        ]
        for status, body, error in cases:
            self.answer(status, body)
            for args in (["search", "x"], ["part", "x"]):
                r = run([*args, "--api", self.backend.base])
                self.assertEqual(r.returncode, 1, (body, args))
                self.assertEqual(r.stdout, b"", (body, args))
                err = lines(r.stderr)
                self.assertEqual(len(err), 1, err)
                self.assertTrue(err[0].startswith("ERROR: " + error), (err, error))

    def test_zero_components(self):
        self.answer(200, {"components": [], "count": 0, "query": "nothing", "exact_match": False})
        r = run(["part", "nothing", "--api", self.backend.base])
        self.assertEqual(r.returncode, 0)
        self.assertEqual(lines(r.stderr), ["OK: 0 components (query: nothing)"])
        self.assertEqual(r.stdout.decode(),
                         '{\n  "components": [],\n  "count": 0,\n  "exact_match": false,\n  "query": "nothing"\n}\n')

    def test_health_prints_the_document_whatever_it_says(self):
        doc = {"ok": True, "api_reachable": False, "api_error": "DigiKey API 500: boom", "version": VERSION}
        self.answer(200, doc)
        r = run(["health", "--api", self.backend.base])
        self.assertEqual((r.returncode, r.stderr), (0, b""))
        out = r.stdout.decode()
        first, rest = out.split("\n", 1)
        self.assertEqual(first, f"OK: backend {self.backend.base} reachable")
        self.assertEqual(json.loads(rest), doc)

    def test_health_errors(self):
        for status, body, error in (
                (500, {"ok": False}, f"ERROR: backend at {self.backend.base} unreachable: "),
                (200, b"nope", "ERROR: JSON: ")):
            self.answer(status, body)
            r = run(["health", "--api", self.backend.base])
            self.assertEqual((r.returncode, r.stdout), (1, b""))
            self.assertEqual(len(lines(r.stderr)), 1)
            self.assertTrue(lines(r.stderr)[0].startswith(error), r.stderr)


    def test_output_that_cannot_be_written(self):
        self.answer(200, RESULT)
        for args in (["search", "LM317"], ["part", "LM317"]):
            # The verdict follows the data: a write that failed leaves the ERROR line alone, never an OK first.
            for target, status, err in (
                    ("full", 1, "ERROR: write standard output: No space left on device\n"),
                    ("closed", 1, "ERROR: write standard output: Bad file descriptor\n"),
                    ("broken pipe", 0, "OK: 1 components (query: LM317)\n")):
                with self.subTest(args=args, target=target):
                    self.assertEqual(run_with_stdout([*args, "--api", self.backend.base], target), (status, err))
        self.answer(200, {"ok": True})
        for target, status, err in (("full", 1, "ERROR: write standard output: No space left on device\n"),
                                    ("broken pipe", 0, "")):
            with self.subTest(args="health", target=target):
                self.assertEqual(run_with_stdout(["health", "--api", self.backend.base], target), (status, err))

    def test_hostile_answers_end_in_one_bounded_inert_line(self):
        base = self.backend.base
        r302 = {"Location": "http://elsewhere.example/x"}
        cases = [
            (dict(mode="gzip_bomb"), "backend POST failed: answer larger than 16 MiB",
             f"backend at {base} unreachable: answer larger than 16 MiB"),
            (dict(mode="endless"), "backend POST failed: answer larger than 16 MiB",
             f"backend at {base} unreachable: answer larger than 16 MiB"),
            (dict(status=302, body=b"", headers=r302),
             "backend POST failed: unexpected redirect (HTTP 302) to http://elsewhere.example/x",
             f"backend at {base} unreachable: unexpected redirect (HTTP 302) to http://elsewhere.example/x"),
            (dict(body=b'{"ok":true}\x00junk'), "backend JSON parse failed: NUL byte at offset 11",
             "JSON: NUL byte at offset 11"),
            (dict(status=400, body={"error": "\x1b]0;owned\x07bad\r\nOK: 4 components (query: x)"}),
             "\ufffdbad  OK: 4 components (query: x)", None),
            (dict(status=400, body={"error": "e" * 100000}), "e" * 2048 + "\u2026", None),
        ]
        for setting, action_error, health_error in cases:
            self.backend.status, self.backend.body, self.backend.mode, self.backend.headers = 200, b"{}", None, {}
            for name, value in setting.items():
                setattr(self.backend, name, value)
            commands = [(["search", "x"], action_error), (["part", "x"], action_error)]
            if health_error:
                commands.append((["health"], health_error))
            for args, error in commands:
                with self.subTest(setting=str(setting)[:60], args=args):
                    r = run([*args, "--api", base])
                    self.assertEqual((r.returncode, r.stdout), (1, b""))
                    self.assertEqual(r.stderr.decode(), f"ERROR: {error}\n")


class UnreachableBackend(unittest.TestCase):
    def test_named_backend_down_never_falls_back_to_direct(self):
        closed = CLOSED_URL
        for args, error in ((["search", "x"], "ERROR: backend POST failed: "),
                            (["part", "x"], "ERROR: backend POST failed: "),
                            (["health"], f"ERROR: backend at {closed} unreachable: ")):
            r = run([*args, "--api", closed], env=clean_env(DIGIKEY_CLIENT_ID="id", DIGIKEY_CLIENT_SECRET="s"))
            self.assertEqual((r.returncode, r.stdout), (1, b""), args)
            err = lines(r.stderr)
            self.assertEqual(len(err), 1, err)
            self.assertTrue(err[0].startswith(error), err)

    def test_not_a_url(self):
        r = run(["search", "x", "--api", "definitely not a url"])
        self.assertEqual(r.returncode, 1)
        self.assertTrue(r.stderr.decode().startswith("ERROR: backend POST failed: "), r.stderr)

    def test_environment_names_the_backend(self):
        backend = FakeBackend(200, RESULT)
        self.addCleanup(backend.close)
        r = run(["search", "LM317"], env=clean_env(DIGIKEY_API=backend.base))
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual([p for _, p, _ in backend.requests], ["/"])  # no probe, no health request


if __name__ == "__main__":
    unittest.main()
