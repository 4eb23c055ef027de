"""serve --demo (or ORVANE_DEMO=true): the built-in catalogue behind the same routes, and nothing sent anywhere."""
import json
import subprocess
import unittest
import urllib.parse

import harness
from digikey_standin import DigiKeyStandin
from test_serve_api import Serve, digikey_env

ROUTE_LINES = ("  GET  /health  — health check + live API ping\n"
               "  GET  /search?keyword=...  — keyword/MPN search\n"
               "  GET  /part?partNumber=...  — part lookup\n"
               "  POST /  — action-based API\n"
               "  POST /mcp  — MCP server for AI agents\n")


def mpns(result):
    return [c["mpn"] for c in result["components"]]


class DemoCatalogue(unittest.TestCase):
    """Credentials and a DigiKey stand-in are there, so that anything the demo sent would show."""

    @classmethod
    def setUpClass(cls):
        cls.standin = DigiKeyStandin().start()
        cls.serve = Serve(env=digikey_env(cls.standin, ORVANE_DEMO="true"))

    @classmethod
    def tearDownClass(cls):
        cls.serve.stop()
        cls.standin.stop()

    def test_searches_and_lookups_answer_from_the_catalogue(self):
        part = lambda pn: json.dumps({"action": "part", "partNumber": pn})
        cases = [
            ("GET", "/search?keyword=lm358", None, ["LM358DR2G", "LM358P", "LM358AN/NOPB"], 3, None),
            ("GET", "/search?keyword=LM358&limit=2", None, ["LM358DR2G", "LM358P"], 3, None),
            ("GET", "/search?keyword=lm358&inStockOnly=true", None, ["LM358DR2G", "LM358P"], 2, None),
            ("POST", "/", json.dumps({"action": "search", "keyword": "  opamp 8dip ", "limit": 1}), ["LM358P"], 4, None),
            ("GET", "/search?keyword=" + urllib.parse.quote("0.1 µF 0603"), None,
             ["CL10B104KB8NNNC", "GRM188R71H104KA93D"], 2, None),
            ("GET", "/search?keyword=no+such+thing", None, [], 0, None),
            ("GET", "/part?partNumber=296-LM358P-ND", None, ["LM358P"], 1, True),
            ("POST", "/", part("lm358p"), ["LM358P"], 1, True),
            ("POST", "/", part("nope-123"), [], 0, False),
        ]
        for method, target, body, want, count, exact in cases:
            with self.subTest(target=target, body=body):
                status, result = self.serve.call(method, target, body)
                self.assertEqual(status, 200, result)
                self.assertEqual(mpns(result), want)
                self.assertEqual(result["count"], count)
                self.assertEqual(result.get("exact_match"), exact)

    def test_products_go_through_the_normalisation(self):
        _, result = self.serve.call("GET", "/part?partNumber=LM358P")
        c = result["components"][0]
        expected = {
            "digikey_pn": "296-LM358P-ND", "manufacturer": "Texas Instruments", "stock": 41233,
            "stock_text": "41,233 In Stock", "popularity": "high", "lead_time": "6 weeks", "unit_price": "$0.5500",
            "lifecycle": "Active", "min_order": 1, "datasheet_url": "https://www.ti.com/lit/ds/symlink/lm358.pdf",
        }
        self.assertEqual({k: c.get(k) for k in expected}, expected)
        self.assertEqual(c["price_tiers"][0], {"price": "$0.5500", "qty": 1})
        _, usb = self.serve.call("GET", "/part?partNumber=USB4105-GF-A")
        self.assertEqual(usb["components"][0]["cad_3d_format"], "step")

    def test_blank_questions_are_refused_as_live_ones_are(self):
        for target, message in [("/search?keyword=+", "keyword is required"), ("/part?partNumber=", "partNumber is required")]:
            with self.subTest(target=target):
                self.assertEqual(self.serve.call("GET", target), (400, {"error": message}))

    def test_health_landing_page_and_command_line_say_demo_and_nothing_reaches_digikey(self):
        self.standin.reset()
        _, resistors = self.serve.call("GET", "/search?keyword=resistor")
        status, health = self.serve.call("GET", "/health")
        self.assertEqual(status, 200)
        self.assertEqual({k: health.get(k) for k in ("ok", "demo", "api_reachable", "test_results", "error")},
                         {"ok": True, "demo": True, "api_reachable": True, "test_results": resistors["count"],
                          "error": None})
        self.assertEqual(self.serve.call("POST", "/", {"action": "health"})[1]["demo"], True)

        _, _, page = self.serve.request("GET", "/", headers={"Accept": "text/html"})
        self.assertIn('<span class="status demo">Demo data — built-in sample catalogue, no DigiKey calls</span>',
                      page.decode())

        api = f"http://127.0.0.1:{self.serve.port}"
        search = harness.run(["search", "lm358", "--api", api])
        self.assertEqual(search.returncode, 0, search.stderr)
        self.assertEqual(mpns(json.loads(search.stdout)), ["LM358DR2G", "LM358P", "LM358AN/NOPB"])
        part = harness.run(["part", "296-LM358P-ND", "--api", api])
        self.assertEqual(json.loads(part.stdout)["components"][0]["mpn"], "LM358P")
        self.assertEqual(self.standin.requests(), [])


class DemoStartup(unittest.TestCase):
    def test_the_start_up_line_names_the_demo_and_credentials_are_not_asked_for(self):
        for args, env in [(["--demo"], {}), ([], {"ORVANE_DEMO": "true"}), (["--demo"], {"ORVANE_DEMO": "false"})]:
            with self.subTest(args=args, env=env):
                serve = Serve(args, env=harness.clean_env(**env))
                serve.call("GET", "/health")  # answered only once every start-up line is out
                out, err = serve.stop()
                self.assertEqual(out, f"OK: orvane-digikey backend listening on port {serve.port} — demo catalogue, "
                                      "no DigiKey calls\n" + ROUTE_LINES)
                self.assertEqual(err, "")

    def test_orvane_demo_is_a_boolean_literal(self):
        # "false" runs live: without credentials that is the warning and a 500 health.
        serve = Serve(env=harness.clean_env(ORVANE_DEMO="false"))
        status, health = serve.call("GET", "/health")
        _, err = serve.stop()
        self.assertEqual((status, "demo" in health), (500, False))
        self.assertIn("WARN: DIGIKEY_CLIENT_ID / DIGIKEY_CLIENT_SECRET not set", err)

        for value in ["1", "yes", "True", ""]:
            with self.subTest(value=value):
                result = harness.run(["serve", "--port", "0"], env=harness.clean_env(ORVANE_DEMO=value))
                self.assertEqual(result.returncode, 2)
                self.assertIn(f"invalid value '{value}' in ORVANE_DEMO; possible values: true, false",
                              result.stderr.decode())


if __name__ == "__main__":
    unittest.main()
