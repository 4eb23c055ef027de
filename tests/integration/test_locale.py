"""DigiKey's site, language and currency: asked through serve, the commands and the BOM, labelled by what DigiKey
says it used, refused before DigiKey is asked when off its lists, and kept apart in every store."""
import json
import os
import re
import shutil
import tempfile
import unittest
import urllib.parse

import harness
from digikey_standin import DigiKeyStandin
from redis_server import RedisServer, require_redis
from test_bom import BOM, CATALOGUE
from test_serve_api import Serve, digikey_env

EURO = {"site": "DE", "language": "de", "currency": "EUR"}
CURRENCIES = ("USD, CAD, JPY, GBP, EUR, HKD, SGD, TWD, KRW, AUD, NZD, INR, DKK, NOK, SEK, ILS, CNY, PLN, CHF, CZK, "
              "HUF, RON, ZAR, MYR, THB, PHP")
UNSUPPORTED = "unsupported currency 'XYZ'; DigiKey prices in " + CURRENCIES
DEFAULT_HEADERS = [("X-DIGIKEY-Locale-Site", "US"), ("X-DIGIKEY-Locale-Language", "en"),
                   ("X-DIGIKEY-Locale-Currency", "USD")]


def search_target(keyword, **locale):
    return "/search?" + urllib.parse.urlencode({"keyword": keyword, "limit": 3, **locale})


def locale_headers(request):
    return [(n, v) for n, v in request["headers"] if n.lower().startswith("x-digikey-locale-")]


def money_texts(document):
    """Every price text of a search answer."""
    out = []
    for c in document["components"]:
        if c["unit_price"] is not None:
            out.append(c["unit_price"])
        out.extend(t["price"] for t in c["price_tiers"])
    return out


def in_currency(test, texts, currency):
    test.assertTrue(texts)
    pattern = r"^\$\d+\.\d{4}$" if currency == "USD" else "^" + currency + r" \d+\.\d{4}$"
    for text in texts:
        test.assertRegex(text, pattern)


class ThroughServe(unittest.TestCase):
    def setUp(self):
        self.standin = DigiKeyStandin().start()
        self.addCleanup(self.standin.stop)

    def serve(self, args=(), **env):
        serve = Serve(list(args), env=digikey_env(self.standin, **env))
        self.addCleanup(serve.stop)
        return serve

    def product_requests(self):
        return [r for r in self.standin.requests() if r["endpoint"] in ("search", "details")]

    def test_no_setting_sends_the_default_headers_and_answers_as_before(self):
        serve = self.serve()
        status, doc = serve.call("GET", search_target("lm317"))
        self.assertEqual(status, 200, doc)
        self.assertNotIn("locale", doc)
        in_currency(self, money_texts(doc), "USD")
        status, part = serve.call("POST", "/", {"action": "part", "partNumber": "LM317T/NOPB"})
        self.assertEqual((status, "locale" in part), (200, False))
        for request in self.product_requests():
            self.assertEqual(locale_headers(request), DEFAULT_HEADERS)
        status, health = serve.call("GET", "/health")
        self.assertNotIn("locale", health)
        _, _, page = serve.request("GET", "/", headers={"Accept": "text/html"})
        self.assertNotIn(b"Prices are asked", page)

    def test_a_request_names_its_locale_and_money_names_its_currency(self):
        serve = self.serve()
        cases = [  # name, how it is asked, expected locale
            ("query string", lambda: serve.call("GET", search_target("lm317", **EURO)), EURO),
            ("lower case", lambda: serve.call("GET", search_target("lm317", site="uk", currency="gbp")),
             {"site": "UK", "language": "en", "currency": "GBP"}),
            ("action members", lambda: serve.call("POST", "/", {"action": "search", "keyword": "lm317", "limit": 4,
                                                                **EURO}), EURO),
            ("part", lambda: serve.call("GET", "/part?" + urllib.parse.urlencode({"partNumber": "LM317T/NOPB",
                                                                                  "currency": "JPY"})),
             {"site": "US", "language": "en", "currency": "JPY"}),
        ]
        dollars = serve.call("GET", search_target("lm317"))[1]
        for name, ask, locale in cases:
            with self.subTest(name):
                self.standin.reset()
                status, doc = ask()
                self.assertEqual(status, 200, doc)
                self.assertEqual(doc["locale"], locale)
                in_currency(self, money_texts(doc), locale["currency"])
                self.assertEqual(locale_headers(self.product_requests()[0]),
                                 [("X-DIGIKEY-Locale-Site", locale["site"]),
                                  ("X-DIGIKEY-Locale-Language", locale["language"]),
                                  ("X-DIGIKEY-Locale-Currency", locale["currency"])])
        # The same parts, dearer or cheaper: a different answer, not the dollar one relabelled.
        euros = serve.call("GET", search_target("lm317", **EURO))[1]
        self.assertEqual([c["mpn"] for c in euros["components"]], [c["mpn"] for c in dollars["components"]])
        self.assertNotEqual([t.split(" ")[1] for t in money_texts(euros)],
                            [t[1:] for t in money_texts(dollars)])

    def test_an_unsupported_value_is_refused_before_digikey_is_asked(self):
        serve = self.serve()
        cases = [
            (lambda: serve.call("GET", search_target("lm317", currency="XYZ")), UNSUPPORTED),
            (lambda: serve.call("POST", "/", {"action": "part", "partNumber": "X", "currency": "XYZ"}), UNSUPPORTED),
            (lambda: serve.call("POST", "/", {"action": "search", "keyword": "X", "currency": 978}),
             "currency must be a string"),
            (lambda: serve.call("GET", "/part?partNumber=X&site=Mars"), "unsupported site 'Mars'; DigiKey has the sites"),
            (lambda: serve.call("GET", search_target("x", language="xx")), "unsupported language 'xx'; DigiKey answers in"),
            (lambda: serve.call("POST", "/", {"action": "bom", "csv": BOM, "currency": "XYZ"}), UNSUPPORTED),
        ]
        for ask, error in cases:
            with self.subTest(error):
                status, doc = ask()
                self.assertEqual(status, 400, doc)
                self.assertTrue(doc["error"].startswith(error), doc)
        self.assertEqual(self.standin.requests(), [])

    def test_an_answer_in_another_currency_than_asked_is_labelled_by_what_digikey_used(self):
        serve = self.serve()
        self.standin.set_answer_currency("USD")
        status, doc = serve.call("GET", search_target("lm317", **EURO))
        self.assertEqual(status, 200, doc)
        self.assertEqual(doc["locale"], {**EURO, "currency": "USD"})
        in_currency(self, money_texts(doc), "USD")

    def test_the_default_locale_is_a_setting_or_a_flag_and_health_and_the_page_state_it(self):
        for name, args, env in [("environment", (), {"DIGIKEY_LOCALE_SITE": "DE", "DIGIKEY_LOCALE_LANGUAGE": "de",
                                                     "DIGIKEY_LOCALE_CURRENCY": "EUR"}),
                                ("flags", ("--site", "de", "--language", "DE", "--currency", "eur"), {})]:
            with self.subTest(name):
                serve = self.serve(args, **env)
                status, doc = serve.call("GET", search_target("lm317"))
                self.assertEqual((status, doc["locale"]), (200, EURO))
                in_currency(self, money_texts(doc), "EUR")
                status, dollars = serve.call("GET", search_target("lm317", site="US", language="en", currency="USD"))
                self.assertEqual((status, "locale" in dollars), (200, False))
                in_currency(self, money_texts(dollars), "USD")
                self.assertEqual(serve.call("GET", "/health")[1]["locale"], EURO)
                _, _, page = serve.request("GET", "/", headers={"Accept": "text/html"})
                self.assertIn(b"Prices are asked of DigiKey&#39;s DE site in EUR, in language de", page)

    def test_a_bad_default_stops_serve_with_the_refusal(self):
        r = harness.run(["serve", "--port", "0"], env=digikey_env(self.standin, DIGIKEY_LOCALE_CURRENCY="XYZ"))
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stderr.decode().strip(), "ERROR: " + UNSUPPORTED)
        r = harness.run(["serve", "--port", "0", "--currency", "XYZ"], env=digikey_env(self.standin))
        self.assertEqual(r.returncode, 2)
        self.assertIn(UNSUPPORTED, r.stderr.decode())


class Stores(unittest.TestCase):
    """A EUR answer never answers a USD request, whichever store keeps them."""

    def setUp(self):
        self.standin = DigiKeyStandin().start()
        self.addCleanup(self.standin.stop)
        self.dir = tempfile.mkdtemp(prefix="orvane-locale-")
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)

    def searches(self):
        return len(self.standin.requests("search"))

    def check(self, make_serve):
        first = make_serve()
        status, euros = first.call("GET", search_target("lm358", **EURO))
        self.assertEqual(status, 200, euros)
        in_currency(self, money_texts(euros), "EUR")
        # A second instance (or the same one) on the same store.
        second = make_serve()
        for serve in (first, second):
            status, dollars = serve.call("GET", search_target("lm358"))
            self.assertEqual(status, 200, dollars)
            self.assertNotIn("locale", dollars)
            in_currency(self, money_texts(dollars), "USD")
            status, again = serve.call("GET", search_target("lm358", **EURO))
            self.assertEqual(again, euros)
        self.assertEqual(self.searches(), 2)

    def serve(self, *args, **env):
        serve = Serve(list(args), env=digikey_env(self.standin, **env))
        self.addCleanup(serve.stop)
        return serve

    def test_memory(self):
        only = self.serve()
        self.check(lambda: only)

    def test_sqlite(self):
        file = os.path.join(self.dir, "cache.db")
        self.check(lambda: self.serve("--cache", f"sqlite:{file}"))

    def test_redis(self):
        require_redis()
        redis = RedisServer().start()
        self.addCleanup(redis.close)
        self.check(lambda: self.serve("--cache", redis.url(), ORVANE_TEST_REDIS_BUDGET_MS="3000"))


class Commands(unittest.TestCase):
    def setUp(self):
        self.standin = DigiKeyStandin().start()
        self.addCleanup(self.standin.stop)
        self.standin.set_products(CATALOGUE)
        self.serve = Serve([], env=digikey_env(self.standin))
        self.addCleanup(self.serve.stop)
        self.file = os.path.join(tempfile.mkdtemp(prefix="orvane-locale-"), "board.csv")
        self.addCleanup(shutil.rmtree, os.path.dirname(self.file), ignore_errors=True)
        with open(self.file, "w") as f:
            f.write(BOM)

    def through_backend(self, **extra):
        return harness.clean_env(DIGIKEY_API=f"http://127.0.0.1:{self.serve.port}", **extra)

    def direct(self, **extra):
        return digikey_env(self.standin, **extra)

    def test_search_and_part_in_euros_through_a_backend_and_directly(self):
        cases = [
            ("flags, backend", ["--currency", "EUR", "--site", "DE", "--language", "de"], self.through_backend()),
            ("environment, backend", [], self.through_backend(DIGIKEY_LOCALE_SITE="DE", DIGIKEY_LOCALE_LANGUAGE="de",
                                                              DIGIKEY_LOCALE_CURRENCY="EUR")),
            ("flags, direct", ["--currency", "eur", "--site", "de", "--language", "de"], self.direct()),
            ("flag over environment", ["--currency", "EUR"],
             self.direct(DIGIKEY_LOCALE_SITE="DE", DIGIKEY_LOCALE_LANGUAGE="de", DIGIKEY_LOCALE_CURRENCY="GBP")),
        ]
        for name, flags, env in cases:
            for command in (["search", "LM358"], ["part", "LM358DR2G"]):
                with self.subTest(name, command=command[0]):
                    r = harness.run([*command, *flags], env=env)
                    self.assertEqual(r.returncode, 0, r.stderr)
                    doc = json.loads(r.stdout)
                    self.assertEqual(doc["locale"], EURO)
                    in_currency(self, money_texts(doc), "EUR")

    def test_nothing_set_sends_no_locale_member_to_the_backend(self):
        # Through a backend whose default is euros: the command leaves the choice to it.
        self.serve.stop()
        self.serve = Serve([], env=digikey_env(self.standin, DIGIKEY_LOCALE_CURRENCY="EUR"))
        self.addCleanup(self.serve.stop)
        r = harness.run(["search", "LM358"], env=self.through_backend())
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(json.loads(r.stdout)["locale"]["currency"], "EUR")
        r = harness.run(["search", "LM358", "--currency", "USD"], env=self.through_backend())
        in_currency(self, money_texts(json.loads(r.stdout)), "USD")

    def test_an_unsupported_value_is_refused_before_anything_is_asked(self):
        for command in (["search", "LM358"], ["part", "LM358DR2G"], ["bom", self.file]):
            for env in (self.through_backend(DIGIKEY_LOCALE_CURRENCY="XYZ"), self.direct(DIGIKEY_LOCALE_CURRENCY="XYZ")):
                with self.subTest(command=command[0]):
                    self.standin.reset()
                    self.standin.set_products(CATALOGUE)
                    r = harness.run(command, env=env)
                    self.assertEqual(r.returncode, 1, r.stderr)
                    self.assertEqual(r.stderr.decode().strip().splitlines()[-1], "ERROR: " + UNSUPPORTED)
                    self.assertEqual(self.standin.requests(), [])
            with self.subTest("flag", command=command[0]):
                r = harness.run([*command, "--currency", "XYZ"], env=self.direct())
                self.assertEqual(r.returncode, 2)
                self.assertIn(UNSUPPORTED, r.stderr.decode())

    def test_the_bom_in_euros_as_json_and_csv(self):
        for name, env in [("backend", self.through_backend()), ("direct", self.direct())]:
            with self.subTest(name):
                r = harness.run(["bom", self.file, "--boards", "10", "--currency", "EUR"], env=env)
                self.assertEqual(r.returncode, 0, r.stderr)
                doc = json.loads(r.stdout)
                self.assertEqual(doc["currency"], "EUR")
                priced = [line for line in doc["lines"] if line["status"] == "priced"]
                self.assertEqual(len(priced), 5)
                amounts = [line[k] for line in priced for k in ("unit_price", "extended_price")]
                amounts += [doc["totals"]["total"], doc["totals"]["per_board"]]
                for text in amounts:
                    self.assertRegex(text, r"^EUR \d+\.\d{4,6}$")
                self.assertIn("EUR ", r.stderr.decode())
                self.assertNotIn("$", r.stderr.decode())

                r = harness.run(["bom", self.file, "--boards", "10", "--currency", "EUR", "--format", "csv"], env=env)
                self.assertEqual(r.returncode, 0, r.stderr)
                csv = r.stdout.decode()
                self.assertNotIn("$", csv)
                self.assertRegex(csv.splitlines()[-1], r"^total,(,)*EUR \d+\.\d{4},")

    def test_the_bom_document_always_says_its_currency(self):
        r = harness.run(["bom", self.file, "--boards", "10"], env=self.through_backend())
        self.assertEqual(r.returncode, 0, r.stderr)
        doc = json.loads(r.stdout)
        self.assertEqual(doc["currency"], "USD")
        self.assertEqual(doc["totals"]["total"], "$29.0860")


class Mcp(unittest.TestCase):
    """The tools' currency and site, at serve's /mcp and through `mcp` on standard input and output."""

    def setUp(self):
        self.standin = DigiKeyStandin().start()
        self.addCleanup(self.standin.stop)
        self.standin.set_products(CATALOGUE)
        self.serve = Serve([], env=digikey_env(self.standin))
        self.addCleanup(self.serve.stop)

    def over_http(self, tool, arguments):
        call = {"jsonrpc": "2.0", "id": 1, "method": "tools/call", "params": {"name": tool, "arguments": arguments}}
        status, _, data = self.serve.request("POST", "/mcp", json.dumps(call), {"Content-Type": "application/json"})
        self.assertEqual(status, 200, data)
        return json.loads(data)["result"]

    def over_stdio(self, tool, arguments):
        from test_mcp_protocol import INITIALIZE, McpProcess, line
        mcp = McpProcess(f"http://127.0.0.1:{self.serve.port}")
        mcp.send(line(INITIALIZE))
        mcp.next()
        mcp.send(line({"jsonrpc": "2.0", "id": 1, "method": "tools/call",
                       "params": {"name": tool, "arguments": arguments}}))
        answer = mcp.next()
        status, _, err = mcp.finish()
        self.assertEqual(status, 0, err)
        return answer["result"]

    def test_the_tools_price_in_the_currency_asked(self):
        for name, call in [("http", self.over_http), ("stdio", self.over_stdio)]:
            with self.subTest(name):
                result = call("search_parts", {"keyword": "lm358", "limit": 2, "currency": "EUR", "site": "DE"})
                self.assertNotIn("isError", result, result)
                found = result["structuredContent"]
                self.assertEqual(found["locale"], {"site": "DE", "language": "en", "currency": "EUR"})
                in_currency(self, money_texts(found), "EUR")
                part = call("get_part", {"part_number": "LM358DR2G", "currency": "GBP"})["structuredContent"]
                in_currency(self, money_texts(part), "GBP")
                bom = call("price_bom", {"csv": BOM, "boards": 10, "currency": "EUR", "detail": "all"})
                self.assertNotIn("isError", bom, bom)
                doc = bom["structuredContent"]
                self.assertEqual(doc["currency"], "EUR")
                self.assertRegex(doc["totals"]["total"], r"^EUR \d+\.\d{4}$")
                self.assertIn("EUR ", bom["content"][0]["text"])
                self.assertNotIn("$", json.dumps(doc))

    def test_an_unsupported_currency_is_the_tools_error_before_digikey_is_asked(self):
        for name, call in [("http", self.over_http), ("stdio", self.over_stdio)]:
            with self.subTest(name):
                self.standin.reset()
                result = call("search_parts", {"keyword": "lm358", "currency": "XYZ"})
                self.assertTrue(result["isError"])
                self.assertEqual(result["content"][0]["text"], UNSUPPORTED)
                self.assertEqual(self.standin.requests(), [])


class Demo(unittest.TestCase):
    def test_the_demo_prices_in_dollars_only(self):
        serve = Serve(["--demo"], env=harness.clean_env())
        self.addCleanup(serve.stop)
        status, doc = serve.call("GET", search_target("resistor", currency="EUR"))
        self.assertEqual((status, doc), (400, {"error": "the demo catalogue is priced in US dollars only; ask "
                                                        "without a currency, or in USD"}))
        status, doc = serve.call("GET", search_target("resistor", currency="USD"))
        self.assertEqual(status, 200, doc)
        r = harness.run(["serve", "--demo", "--port", "0"], env=harness.clean_env(DIGIKEY_LOCALE_CURRENCY="EUR"))
        self.assertEqual(r.returncode, 1)
        self.assertIn("the demo catalogue is priced in US dollars only", r.stderr.decode())


if __name__ == "__main__":
    unittest.main()
