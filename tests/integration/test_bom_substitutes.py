"""Lines that need attention, resolved: the team's alternates from the file, DigiKey's substitutes and close
matches offered as suggestions, through serve (its store, its GET /substitutes) and the commands, against the
DigiKey stand-in's substitutions endpoint."""
import json
import os
import tempfile
import unittest
import urllib.parse

import harness
from digikey_standin import DigiKeyStandin
from test_bom import CATALOGUE, product, variation
from test_serve_api import SECRET, Serve, digikey_env

MORE = [
    # An approved alternate of LM358DR2G (short at 10 boards), and DigiKey's Active Direct substitute of NE555DR.
    product("LM358DR", "Texas Instruments", "IC OPAMP GP 2 CIRCUIT 8SOIC", "Active", 6, [
        variation("296-1014-1-ND", "Cut Tape (CT)", [(1, 0.45), (10, 0.385)], 5000, std=2500)]),
    product("NE555P", "Texas Instruments", "IC OSC SINGLE TIMER 100KHZ 8-DIP", "Active", 6, [
        variation("296-1411-5-ND", "Tube", [(1, 0.55), (25, 0.45)], 800, std=50)]),
    product("NE555DG", "onsemi", "IC OSC SINGLE TIMER 8-SOIC", "Active", 6, [
        variation("488-NE555DG-ND", "Tube", [(1, 0.35)], 900, std=98)]),
    product("LM358P", "Texas Instruments", "IC OPAMP GP 2 CIRCUIT 8DIP", "Active", 6, [
        variation("296-1395-5-ND", "Tube", [(1, 0.49)], 3000, std=50)]),
]

# NE555DR: a Direct substitute in DigiKey's whole shape, a Similar one with every member but the number missing,
# and one out of stock that costs no look-up.
SUBSTITUTIONS = {"NE555DR": [
    {"SubstituteType": "Similar", "DigiKeyProductNumber": "488-NE555DG-ND"},
    {"SubstituteType": "Direct", "DigiKeyProductNumber": "296-1411-5-ND", "ManufacturerProductNumber": "NE555P",
     "Manufacturer": {"Id": 296, "Name": "Texas Instruments"}, "QuantityAvailable": 800,
     "ProductUrl": "https://www.digikey.com/p/ne555p", "Description": "IC OSC SINGLE TIMER"},
    {"SubstituteType": "Direct", "DigiKeyProductNumber": "SOLD-OUT-ND", "QuantityAvailable": 0},
]}

BOM = "\n".join([
    '"Reference","Qty","MPN","Alt MPN"',
    '"R1,R2","2","RC0603FR-0710KL",""',
    '"U1","1","LM358DR2G","LM358DR"',
    '"U2","1","NE555DR",""',
    '"U3","1","LM358",""',
]) + "\n"


def lines_by_mpn(doc):
    return {line["source_lines"][0]: line for line in doc["lines"]}


class ResolvedThroughServe(unittest.TestCase):
    def setUp(self):
        self.standin = DigiKeyStandin().start()
        self.standin.set_products(CATALOGUE + MORE)
        self.standin.set_substitutions(SUBSTITUTIONS)
        self.serve = Serve(env=digikey_env(self.standin))
        self.env = harness.clean_env(DIGIKEY_API=f"http://127.0.0.1:{self.serve.port}")

    def tearDown(self):
        out, err = self.serve.stop()
        self.standin.stop()
        self.assertNotIn(SECRET, out + err)

    def calls(self):
        return len([r for r in self.standin.requests() if r["endpoint"] in ("details", "search", "substitutions")])

    def price(self, **extra):
        status, doc = self.serve.call("POST", "/", {"action": "bom", "csv": BOM, "boards": 10, **extra})
        self.assertEqual(status, 200, doc)
        return doc

    def test_alternates_then_suggestions_and_a_second_pricing_asks_digikey_nothing(self):
        doc = self.price()
        lines = lines_by_mpn(doc)
        # U1: LM358DR2G is short at 10; the approved LM358DR is in stock.
        self.assertEqual(lines[3]["alternate_used"], {"part": "LM358DR", "reason": "primary short of stock"})
        self.assertEqual((lines[3]["digikey_pn"], lines[3]["extended_price"]), ("296-1014-1-ND", "$3.8500"))
        # U2: NE555DR is Obsolete: Direct first, then Similar; the sold-out one never looked up.
        self.assertEqual([(s["kind"], s["mpn"], s["extended_price"], s["difference"]) for s in lines[4]["suggestions"]],
                         [("Direct", "NE555P", "$5.5000", "$1.4000"), ("Similar", "NE555DG", "$3.5000", "-$0.6000")])
        self.assertEqual(lines[4]["status"], "priced")
        # U3: a generic MPN DigiKey does not know: its in-stock close matches.
        self.assertEqual(lines[5]["status"], "not_found")
        self.assertEqual([s["mpn"] for s in lines[5]["suggestions"]], ["LM358DR", "LM358P"])
        self.assertNotIn("suggestions", lines[2])
        self.assertEqual(doc["totals"]["lines_resolved"], 2)
        looked_up = [urllib.parse.unquote(r["path"]) for r in self.standin.requests("details")]
        self.assertNotIn("/products/v4/search/SOLD-OUT-ND/productdetails", looked_up)
        calls = self.calls()
        again = self.price()
        self.assertEqual(again, doc)
        self.assertEqual(self.calls(), calls)

    def test_take_direct_and_the_csv(self):
        r = harness.run(["bom", "-", "--boards", "10", "--take", "direct", "--format", "csv"], env=self.env,
                        input=BOM.encode())
        self.assertEqual(r.returncode, 0, r.stderr)
        rows = r.stdout.decode().splitlines()
        self.assertTrue(rows[0].endswith(",suggestion_digikey_pn,suggestion_mpn,suggestion_kind,suggestion_extended_price"))
        ne555 = next(row for row in rows if row.startswith("4,"))
        self.assertIn(",296-1411-5-ND,", ne555)
        self.assertIn("substituted: DigiKey's Direct substitute for NE555DR", ne555)
        self.assertIn(b"1 line substituted", r.stderr)
        doc = json.loads(harness.run(["bom", "-", "--boards", "10", "--take", "direct"], env=self.env,
                                     input=BOM.encode()).stdout)
        self.assertEqual(lines_by_mpn(doc)[4]["substituted"]["mpn"], "NE555DR")

    def test_a_rate_limit_on_substitutions_leaves_a_note_and_prices_the_bom(self):
        self.standin.set_fault("substitutions", status=429, retry_after=30)
        doc = self.price()
        line = lines_by_mpn(doc)[4]
        self.assertEqual(line["suggestions"], [])
        self.assertTrue(line["suggestions_note"].startswith("not looked up: DigiKey rate limit"), line)
        self.assertEqual(doc["totals"]["priced"], 3)
        self.assertEqual(lines_by_mpn(doc)[3]["alternate_used"]["part"], "LM358DR")

    def test_no_suggestions_asked_asks_digikey_for_none(self):
        doc = self.price(suggest=0)
        self.assertNotIn("total_with_suggestions", doc["totals"])
        self.assertEqual(self.standin.requests("substitutions"), [])

    def test_the_substitutes_route_and_command(self):
        status, answer = self.serve.call("GET", "/substitutes?partNumber=NE555DR&need=10")
        self.assertEqual(status, 200, answer)
        self.assertEqual((answer["lifecycle"], answer["extended_price"]), ("Obsolete", "$4.1000"))
        self.assertEqual([s["mpn"] for s in answer["substitutes"]], ["NE555P", "NE555DG"])
        for target, error in [("/substitutes", "partNumber is required"),
                              ("/substitutes?partNumber=X&need=0", "need must be a whole number from 1 to 10000000"),
                              ("/substitutes?partNumber=X&limit=11", "limit must be a whole number from 1 to 10")]:
            self.assertEqual(self.serve.call("GET", target), (400, {"error": error}), target)
        r = harness.run(["substitutes", "NE555DR", "--need", "10", "--format", "table"], env=self.env)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn(b"OK: 2 substitutes for NE555DR in stock for 10", r.stderr)
        self.assertRegex(r.stdout.decode(), r"Direct +296-1411-5-ND +NE555P")


class ResolvedDirectly(unittest.TestCase):
    def test_the_commands_without_a_backend(self):
        with DigiKeyStandin() as standin:
            standin.set_products(CATALOGUE + MORE)
            standin.set_substitutions(SUBSTITUTIONS)
            env = digikey_env(standin, ORVANE_TEST_LOCAL_BACKEND=f"http://127.0.0.1:{harness.unused_port()}")
            with tempfile.TemporaryDirectory() as d:
                path = os.path.join(d, "board.csv")
                with open(path, "w") as f:
                    f.write(BOM)
                r = harness.run(["bom", path, "--boards", "10"], env=env)
                self.assertEqual(r.returncode, 0, r.stderr)
                lines = lines_by_mpn(json.loads(r.stdout))
                self.assertEqual(lines[3]["alternate_used"]["part"], "LM358DR")
                self.assertEqual([s["mpn"] for s in lines[4]["suggestions"]], ["NE555P", "NE555DG"])
            r = harness.run(["substitutes", "LM358", "--need", "5"], env=env)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(json.loads(r.stdout)["status"], "not_found")
            self.assertIn(b"calling DigiKey API directly", r.stderr)
            self.assertNotIn(SECRET.encode(), r.stdout + r.stderr)


if __name__ == "__main__":
    unittest.main()
