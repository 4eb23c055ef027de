"""bom: a BOM priced by serve's "bom" action, by the command through serve, and by the command in direct mode,
against the DigiKey stand-in with a small catalogue whose money is worked out by hand below."""
import http.client
import json
import os
import tempfile
import unittest

import harness
from digikey_standin import DigiKeyStandin
from test_serve_api import SECRET, Serve, digikey_env


def variation(dk, kind, breaks, stock, moq=1, std=1, fee=0.0, market=False, supplier="Digi-Key Electronics"):
    return {"DigiKeyProductNumber": dk, "PackageType": {"Id": 1, "Name": kind},
            "StandardPricing": [{"BreakQuantity": q, "UnitPrice": p, "TotalPrice": round(q * p, 2)} for q, p in breaks],
            "MyPricing": [], "MarketPlace": market, "TariffActive": False, "Supplier": {"Id": 0, "Name": supplier},
            "QuantityAvailableforPackageType": stock, "MaxQuantityForDistribution": 0,
            "MinimumOrderQuantity": moq, "StandardPackage": std, "DigiReelFee": fee}


def product(mpn, mfr, desc, status, lead, variations):
    return {"Description": {"ProductDescription": desc, "DetailedDescription": desc},
            "Manufacturer": {"Id": 1, "Name": mfr}, "ManufacturerProductNumber": mpn,
            "UnitPrice": variations[0]["StandardPricing"][0]["UnitPrice"],
            "ProductUrl": f"https://www.digikey.com/en/products/detail/{mfr.lower()}/{mpn.lower()}/1",
            "DatasheetUrl": None, "PhotoUrl": None, "ProductVariations": variations,
            "QuantityAvailable": sum(v["QuantityAvailableforPackageType"] for v in variations),
            "ProductStatus": {"Id": 0, "Status": status}, "Parameters": [], "ManufacturerLeadWeeks": str(lead),
            "Classifications": {"RohsStatus": "ROHS3 Compliant"}}


CT_10K = [(1, 0.1), (10, 0.031), (100, 0.0145), (1000, 0.00645)]
CATALOGUE = [
    product("RC0603FR-0710KL", "YAGEO", "RES 10K OHM 1% 1/10W 0603", "Active", 12, [
        variation("311-10.0KHRCT-ND", "Cut Tape (CT)", CT_10K, 12345, std=5000),
        variation("311-10.0KHRTR-ND", "Tape & Reel (TR)", [(5000, 0.00512)], 250000, moq=5000, std=5000),
        variation("311-10.0KHRDKR-ND", "Digi-Reel®", CT_10K, 12345, std=5000, fee=7.0)]),
    product("CL10B104KB8NNNC", "Samsung Electro-Mechanics", "CAP CER 0.1UF 50V X7R 0603", "Active", 8, [
        variation("1276-1000-1-ND", "Cut Tape (CT)", [(1, 0.1), (10, 0.044), (100, 0.0167), (1000, 0.00798)],
                  80000, std=4000),
        variation("1276-1000-2-ND", "Tape & Reel (TR)", [(4000, 0.00547)], 400000, moq=4000, std=4000)]),
    product("LM358DR2G", "onsemi", "IC OPAMP GP 2 CIRCUIT 8SOIC", "Active", 20, [
        variation("488-LM358DR2GCT-ND", "Cut Tape (CT)", [(1, 0.42), (10, 0.3696), (100, 0.294)], 6, std=2500),
        variation("488-LM358DR2GTR-ND", "Tape & Reel (TR)", [(2500, 0.1218)], 0, moq=2500, std=2500)]),
    product("NE555DR", "Texas Instruments", "IC OSC SINGLE TIMER 100KHZ 8-SOIC", "Obsolete", 10, [
        variation("296-1411-1-ND", "Cut Tape (CT)", [(1, 0.5), (10, 0.41)], 3000, std=2500)]),
    product("ATTINY85-20PU", "Microchip Technology", "IC MCU 8BIT 8KB FLASH 8DIP", "Active", 14, [
        variation("150-ATTINY85-20PU-ND", "Tube", [(1, 1.5)], 0, std=50),
        variation("2156-ATTINY85-20PU-ND", "Tube", [(1, 1.9), (25, 1.75)], 400, market=True,
                  supplier="Rochester Electronics")]),
]

BOM = "\n".join([
    '"Reference","Value","Footprint","Qty","MPN","Manufacturer","DigiKey"',
    '"R1,R2","10k","R_0603","2","RC0603FR-0710KL","YAGEO",""',
    '"C1,C2,C3,C4,C5,C6,C7,C8,C9","100n","C_0603","9","CL10B104KB8NNNC","Samsung",""',
    '"U1","LM358","SOIC-8","1","LM358DR2G","onsemi","488-LM358DR2GCT-ND"',
    '"U2","NE555","SOIC-8","1","NE555DR","TI",""',
    '"U3","ATtiny85","DIP-8","1","ATTINY85-20PU","Microchip",""',
    '"J1","Conn","","1","NOSUCH-123","Nobody",""',
    '"TP1","TestPoint","","1","","",""',
]) + "\n"

# For 10 boards, by hand:
#   R  need 20: cut tape 20 at the 10-break $0.031 = $0.62 (reel 5000 x 0.00512 = 25.60; Digi-Reel 0.62 + 7 fee)
#   C  need 90: 90 x 0.044 = 3.96, but 100 x 0.0167 = 1.67: ordered up to 100
#   U  need 10: cut tape 10 x 0.3696 = 3.696 with 6 in stock and the reel at 0: short by 4, lead time 20 weeks
#   T  need 10: 10 x 0.41 = 4.10, obsolete
#   M  need 10: DigiKey's tube has no stock; the marketplace seller's 10 x 1.9 = 19.00
#   total 0.62 + 1.67 + 3.696 + 4.10 + 19.00 = 29.086, a board 2.9086
EXPECTED = {  # line: (status, digikey_pn, order_quantity, unit_price, extended_price)
    2: ("priced", "311-10.0KHRCT-ND", 20, "$0.0310", "$0.6200"),
    3: ("priced", "1276-1000-1-ND", 100, "$0.0167", "$1.6700"),
    4: ("priced", "488-LM358DR2GCT-ND", 10, "$0.3696", "$3.6960"),
    5: ("priced", "296-1411-1-ND", 10, "$0.4100", "$4.1000"),
    6: ("priced", "2156-ATTINY85-20PU-ND", 10, "$1.9000", "$19.0000"),
    7: ("not_found", None, None, None, None),
    8: ("no_part_number", None, None, None, None),
}
EXPECTED_TOTALS = {"lines": 7, "priced": 5, "not_found": 1, "no_part_number": 1, "short": 1, "lifecycle": 1,
                   "total": "$29.0860", "per_board": "$2.9086", "longest_lead_time": "20 weeks"}


def check_document(test, doc):
    test.assertEqual((doc["boards"], doc["spares_percent"]), (10, 0))
    got = {line["line"]: (line["status"], line.get("digikey_pn"), line.get("order_quantity"),
                          line.get("unit_price"), line.get("extended_price")) for line in doc["lines"]}
    test.assertEqual(got, EXPECTED)
    totals = doc["totals"]
    test.assertEqual({k: totals[k] for k in EXPECTED_TOTALS}, EXPECTED_TOTALS)
    by_line = {line["line"]: line for line in doc["lines"]}
    test.assertEqual([line["line"] for line in doc["lines"]], sorted(by_line))
    test.assertEqual((by_line[2]["references"], by_line[2]["quantity"], by_line[2]["need"]), ("R1,R2", 2, 20))
    test.assertTrue(any("100 instead of 90" in w for w in by_line[3]["warnings"]), by_line[3]["warnings"])
    test.assertTrue(any("short" in w and "4" in w and "20 weeks" in w for w in by_line[4]["warnings"]),
                    by_line[4]["warnings"])
    test.assertTrue(any("Obsolete" in w for w in by_line[5]["warnings"]), by_line[5]["warnings"])
    test.assertTrue(any("marketplace" in w for w in by_line[6]["warnings"]), by_line[6]["warnings"])
    test.assertEqual(by_line[5]["lifecycle"], "Obsolete")


def bom_body(csv=BOM, **extra):
    return {"action": "bom", "csv": csv, "boards": 10, "spares": 0, **extra}


class BomThroughServe(unittest.TestCase):
    def setUp(self):
        self.standin = DigiKeyStandin().start()
        self.standin.set_products(CATALOGUE)
        self.serve = Serve(env=digikey_env(self.standin))
        self.env = harness.clean_env(DIGIKEY_API=f"http://127.0.0.1:{self.serve.port}")
        self.dir = tempfile.TemporaryDirectory()
        self.file = os.path.join(self.dir.name, "board.csv")
        with open(self.file, "w") as f:
            f.write(BOM)

    def tearDown(self):
        out, err = self.serve.stop()
        self.standin.stop()
        self.dir.cleanup()
        self.assertNotIn(SECRET, out + err)

    def details_calls(self):
        return len(self.standin.requests("details"))

    def test_the_service_prices_every_line_and_a_second_time_asks_digikey_nothing(self):
        status, doc = self.serve.call("POST", "/", bom_body(name="board.csv"))
        self.assertEqual(status, 200, doc)
        check_document(self, doc)
        self.assertEqual(doc["skipped"], [])
        asked = self.details_calls()
        self.assertEqual(asked, 6)  # six part numbers; the row without one is never looked up
        status, again = self.serve.call("POST", "/", bom_body(name="board.csv"))
        self.assertEqual((status, again), (200, doc))
        self.assertEqual(self.details_calls(), asked)

    def test_rows_naming_one_product_by_any_cell_are_one_line(self):
        csv = "\n".join([
            "Designator,Quantity (per board),Manufacturer,Manufacturer Part Number,DigiKey Part Number",
            "R1-R5,5,YAGEO,RC0603FR-0710KL,",
            "R6 - R10,5,,,311-10.0KHRCT-ND",
            "R11–R15,5,Yageo Corporation,RC0603FR-0710KL,",
            "C1,1,Samsung,CL10B104KB8NNNC,DNP",
            "C2,1,Samsung,NOPE-1,",
            "C3,1,Samsung,nope-1,",
        ]) + "\n"
        status, doc = self.serve.call("POST", "/", {"action": "bom", "csv": csv, "name": "odd.csv"})
        self.assertEqual(status, 200, doc)
        lines = {line["line"]: line for line in doc["lines"]}
        self.assertEqual(sorted(lines), [2, 6])
        resistor = lines[2]
        self.assertEqual((resistor["source_lines"], resistor["quantity"], resistor["references"]),
                         ([2, 3, 4], 15, "R1-R5, R6 - R10, R11–R15"))
        # One line of 15 reaches the 10 break: $0.4650, where three lines of 5 would cost $1.5000.
        self.assertEqual((resistor["order_quantity"], resistor["unit_price"], resistor["extended_price"]),
                         (15, "$0.0310", "$0.4650"))
        self.assertEqual(resistor["warnings"], [])
        # The placeholder in the DigiKey column skips its row; parts not found merge when their cells are equal.
        self.assertEqual((lines[6]["status"], lines[6]["source_lines"], lines[6]["quantity"]), ("not_found", [6, 7], 2))
        self.assertEqual(doc["skipped"], [{"line": 5, "reason": "do not populate", "unreadable": False}])
        # The resistor by MPN (twice: one answer, kept), by DigiKey number, and the missing part.
        self.assertEqual(self.details_calls(), 3)

    def test_a_streamed_answer_gives_each_line_as_priced_then_the_rest(self):
        status, whole = self.serve.call("POST", "/", bom_body())
        self.assertEqual(status, 200)
        status, headers, data = self.serve.request("POST", "/", json.dumps(bom_body()),
                                                   {"Accept": "application/x-ndjson"})
        self.assertEqual(status, 200)
        self.assertIn(("Content-Type", "application/x-ndjson"), headers)
        rows = [json.loads(line) for line in data.decode().splitlines()]
        # The look-ups as they settle, then the lines (merged by product) in the BOM's order, then the rest.
        progress = [row for row in rows if "looked_up" in row]
        self.assertEqual(progress, [{"looked_up": n, "of": 6} for n in range(1, 7)])
        lines, tail = rows[len(progress):-1], rows[-1]
        self.assertEqual(lines, whole["lines"])
        self.assertEqual(tail, {k: v for k, v in whole.items() if k != "lines"})

    def test_requests_that_do_not_read_are_refused_with_the_line(self):
        cases = [
            (bom_body(csv='"Ref","Qty","MPN"\n"R1","2x","RC0603FR-0710KL"\n', name="bom.csv"),
             'bom.csv:2: quantity "2x" is not a whole number'),
            (bom_body(csv='"Ref","Qty","Value"\n"R1","2","10k"\n', name="bom.csv"), "bom.csv: no part number column"),
            (bom_body(boards=0), "boards must be a whole number from 1 to 1000000"),
            ({"action": "bom", "csv": BOM, "lines": []}, "give either csv (the BOM text) or lines"),
            ({"action": "bom", "lines": [{"part": "RC0603FR-0710KL", "quantity": "2"}]}, "lines[0]: quantity"),
        ]
        for body, error in cases:
            with self.subTest(error=error):
                status, answer = self.serve.call("POST", "/", body)
                self.assertEqual(status, 400)
                self.assertTrue(answer["error"].startswith(error), answer)
        self.assertEqual(self.details_calls(), 0)

    def test_only_a_bom_may_send_a_body_over_one_mebibyte(self):
        big = '"Ref","Qty","MPN"\n' + '"R1","1","RC0603FR-0710KL"\n' * 60000  # about 1.7 MB
        status, doc = self.serve.call("POST", "/", {"action": "bom", "csv": big, "boards": 1})
        self.assertEqual(status, 200, doc)
        self.assertEqual(doc["lines"][0]["quantity"], 60000)
        status, answer = self.serve.call("POST", "/", {"action": "search", "keyword": "x" * (1024 * 1024 + 10)})
        self.assertEqual((status, answer), (413, {"error": "request body too large"}))

    def test_any_csv_the_command_takes_is_taken_however_much_json_escaping_grows_it(self):
        def bom_of(row, size=2 * 1024 * 1024):
            """A BOM of `row` repeated, its last row padded so the text is `size` bytes."""
            header = "Ref,Qty,MPN,Description\n"
            last = "R2,1,RC0603FR-0710KL,"
            text = header + row * ((size - len(header) - len(last) - 100) // len(row))
            return text + last + "x" * (size - len(text) - len(last) - 1) + "\n"

        # Inch marks, quoted as a spreadsheet writes them: every one doubled, and escaped again in JSON.
        inch_row = 'R1,1,RC0603FR-0710KL,"0.1' + '""' * 300 + '"\n'
        inches = bom_of(inch_row)
        # Each control character is six bytes in JSON.
        control = bom_of("R1,1,RC0603FR-0710KL," + "\x01" * 200 + "\n")
        cases = [
            ("2 MiB of inch marks", inches, 200, None),
            ("2 MiB of control characters", control, 200, None),
            ("a byte over 2 MiB", bom_of(inch_row, 2 * 1024 * 1024 + 1), 400,
             "csv is larger than 2 MiB"),
        ]
        for name, csv, status, error in cases:
            with self.subTest(name):
                body = json.dumps({"action": "bom", "csv": csv, "boards": 1})
                self.assertGreater(len(body), 3 * 1024 * 1024)
                got, doc = self.serve.call("POST", "/", body)
                self.assertEqual(got, status, str(doc)[:300])
                if error:
                    self.assertEqual(doc, {"error": error})
                    continue
                self.assertGreater(doc["totals"]["priced"], 0)
                self.assertEqual(doc["totals"]["priced"], doc["totals"]["lines"])

    def test_full_reels_and_exact_money(self):
        body = {"action": "bom", "lines": [{"part": "RC0603FR-0710KL", "quantity": 1000, "references": "R1"}],
                "boards": 10}
        status, doc = self.serve.call("POST", "/", body)
        self.assertEqual(status, 200, doc)
        line = doc["lines"][0]
        self.assertEqual((line["digikey_pn"], line["order_quantity"], line["unit_price"], line["extended_price"]),
                         ("311-10.0KHRTR-ND", 10000, "$0.00512", "$51.2000"))

    def test_a_rate_limit_halfway_keeps_what_was_priced(self):
        self.standin.set_fault("details", status=429, after=3, retry_after=30)
        status, doc = self.serve.call("POST", "/", bom_body(jobs=1))
        self.assertEqual(status, 200, doc)
        statuses = [line["status"] for line in doc["lines"]]
        self.assertEqual(statuses[:3], ["priced"] * 3)
        self.assertEqual(statuses[3:], ["not_priced", "not_priced", "not_priced", "no_part_number"])
        self.assertTrue(all("rate limit" in line["reason"].lower() for line in doc["lines"][3:6]), doc["lines"])
        self.assertEqual(doc["totals"]["not_priced"], 3)
        self.assertEqual(self.details_calls(), 4)  # the fourth got the 429; nothing after it

    def test_the_command_prints_the_service_answer_and_a_verdict(self):
        status, whole = self.serve.call("POST", "/", bom_body(name=self.file))
        r = harness.run(["bom", self.file, "--boards", "10"], env=self.env)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(json.loads(r.stdout), whole)
        err = r.stderr.decode()
        self.assertIn("OK: 7 lines priced for 10 boards: $29.0860 ($2.9086 a board); 1 not found, "
                      "1 without part number, 1 short of stock, 1 not active, 1 from a marketplace seller\n", err)
        self.assertIn("WARN: line 7 (NOSUCH-123): ", err)

        csv = harness.run(["bom", self.file, "--boards", "10", "--format", "csv"], env=self.env)
        self.assertEqual(csv.returncode, 0, csv.stderr)
        rows = csv.stdout.decode().splitlines()
        self.assertEqual(len(rows), 1 + 7 + 1)  # header, lines, totals
        self.assertIn("$29.0860", rows[-1])
        table = harness.run(["bom", self.file, "--boards", "10", "--format", "table"], env=self.env)
        self.assertEqual(table.returncode, 0, table.stderr)
        self.assertIn("$29.0860", table.stdout.decode())

    def test_fail_on_gives_status_three(self):
        cases = [("not-found", 3), ("stale", 0), ("short,lifecycle", 3), ("no-part-number", 3)]
        for fail_on, want in cases:
            with self.subTest(fail_on=fail_on):
                r = harness.run(["bom", self.file, "--boards", "10", "--fail-on", fail_on], env=self.env)
                self.assertEqual(r.returncode, want, r.stderr)
                self.assertIn(b"OK: 7 lines priced", r.stderr)

    def test_command_errors(self):
        bad = os.path.join(self.dir.name, "bad.csv")
        with open(bad, "w") as f:
            f.write('"Ref","Qty","MPN"\n"R1","2","RC0603FR-0710KL"\n"R2","2x","RC0603FR-0710KL"\n')
        cases = [
            (["bom", bad, "--strict"], 1, f'ERROR: {bad}:3: quantity "2x" is not a whole number\n'),
            (["bom", os.path.join(self.dir.name, "missing.csv")], 1,
             f"ERROR: open {self.dir.name}/missing.csv: No such file or directory\n"),
            (["bom", self.file, "--format", "xml"], 2, None),
            (["bom", self.file, "--fail-on", "late"], 2, None),
            (["bom", self.file, "--column", "colour=Col"], 2, None),
            (["bom", self.file, "--boards", "0"], 2, None),
        ]
        for args, status, err in cases:
            with self.subTest(args=args):
                r = harness.run(args, env=self.env)
                self.assertEqual(r.returncode, status, r.stderr)
                self.assertEqual(r.stdout, b"")
                if err:
                    self.assertEqual(r.stderr.decode(), err)
        self.assertEqual(self.details_calls(), 0)

    def test_a_row_that_does_not_read_is_skipped_and_can_fail_ci(self):
        odd = os.path.join(self.dir.name, "odd.csv")
        with open(odd, "w") as f:
            f.write('"Ref","Qty","MPN"\n"R1","1","RC0603FR-0710KL"\n"R2","2x","RC0603FR-0710KL"\n')
        for extra, status in (([], 0), (["--fail-on", "skipped"], 3), (["--fail-on", "short"], 0)):
            with self.subTest(extra=extra):
                r = harness.run(["bom", odd, *extra], env=self.env)
                self.assertEqual(r.returncode, status, r.stderr)
                doc = json.loads(r.stdout)
                self.assertEqual(doc["skipped"],
                                 [{"line": 3, "reason": 'quantity "2x" is not a whole number', "unreadable": True}])
                self.assertEqual(doc["totals"]["priced"], 1)
                self.assertIn(b"; 1 row skipped: see skipped\n", r.stderr)

    def test_a_failed_write_is_an_error_and_no_verdict(self):
        status, err = harness.run_with_stdout(["bom", self.file], "full", env=self.env)
        self.assertEqual(status, 1)
        self.assertNotIn("OK:", err)
        self.assertIn("ERROR: write standard output", err)

    def test_standard_input_and_a_column_override(self):
        text = BOM.replace('"MPN"', '"Part #"', 1)
        r = harness.run(["bom", "-", "--boards", "10", "--column", "mpn=Part #"], env=self.env, input=text.encode())
        self.assertEqual(r.returncode, 0, r.stderr)
        check_document(self, json.loads(r.stdout))


class BomDirect(unittest.TestCase):
    def test_direct_mode_prices_with_the_same_rule(self):
        with DigiKeyStandin() as standin:
            standin.set_products(CATALOGUE)
            with tempfile.NamedTemporaryFile("w", suffix=".csv") as f:
                f.write(BOM)
                f.flush()
                r = harness.run(["bom", f.name, "--boards", "10"], env=digikey_env(standin))
            self.assertEqual(r.returncode, 0, r.stderr)
            check_document(self, json.loads(r.stdout))
            err = r.stderr.decode()
            self.assertIn("calling DigiKey API directly", err)
            self.assertNotIn(SECRET, err)

    def test_no_line_priced_is_an_error(self):
        with DigiKeyStandin() as standin:
            standin.set_products(CATALOGUE)
            standin.set_fault("details", status=429, retry_after=30)
            with tempfile.NamedTemporaryFile("w", suffix=".csv") as f:
                f.write('"Ref","Qty","MPN"\n"R1","2","RC0603FR-0710KL"\n')
                f.flush()
                r = harness.run(["bom", f.name], env=digikey_env(standin))
            self.assertEqual(r.returncode, 1, r.stderr)
            self.assertEqual(r.stdout, b"")
            self.assertIn("ERROR: no line priced: ", r.stderr.decode())


class BomDemo(unittest.TestCase):
    def test_the_example_bom_prices_fully_in_the_demo(self):
        serve = Serve(["--demo"], env=harness.clean_env())
        try:
            example = os.path.join(harness.HERE, "..", "..", "examples", "demo-bom.csv")
            r = harness.run(["bom", example, "--boards", "10"],
                            env=harness.clean_env(DIGIKEY_API=f"http://127.0.0.1:{serve.port}"))
            self.assertEqual(r.returncode, 0, r.stderr)
            doc = json.loads(r.stdout)
            self.assertGreaterEqual(len(doc["lines"]), 5)
            # Every line priced but the generic MPN, which DigiKey does not know: it gets close matches instead.
            by_part = {line["part"]: line for line in doc["lines"]}
            self.assertEqual([p for p, line in by_part.items() if line["status"] != "priced"], ["LM358"])
            self.assertEqual([s["mpn"] for s in by_part["LM358"]["suggestions"]], ["LM358DR2G", "LM358P"])
            # The short inductor takes the team's approved alternate; the Not For New Designs regulator is offered
            # DigiKey's Active equivalent, the Last Time Buy one being no candidate.
            self.assertEqual(by_part["SRR1260-100M"]["alternate_used"],
                             {"part": "SRR1260-100M", "reason": "primary short of stock"})
            self.assertEqual([s["mpn"] for s in by_part["LD1117V33"]["suggestions"]], ["AMS1117-3.3"])
            # The obsolete op-amp's Direct substitute is the same part in production.
            self.assertEqual([(s["kind"], s["mpn"]) for s in by_part["LM358AN/NOPB"]["suggestions"]],
                             [("Direct", "LM358P"), ("Parametric Equivalent", "LM358DR2G")])
            self.assertEqual(doc["totals"]["lines_resolved"], 4)
            self.assertIn(b"4 lines with suggestions", r.stderr)
        finally:
            serve.stop()


if __name__ == "__main__":
    unittest.main()
