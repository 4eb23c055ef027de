"""The app's BOM routes against a real serve and the DigiKey stand-in: the streamed relay, Stop, the page
going away, the remembered document, the CSV of the command, and the refusals."""
import http.client
import json
import os
import socket
import tempfile
import time
import unittest

import harness
from digikey_standin import DigiKeyStandin
from test_app_server import NO_TAB, App, read_answer
from test_bom import BOM, CATALOGUE
from test_serve_api import Serve, digikey_env


def page_body(**extra):
    return {"csv": BOM, "name": "board.csv", "boards": 10, **extra}


class Stream:
    """One POST /bom to the app, read line by line as the page reads it."""

    def __init__(self, app, body):
        self.conn = http.client.HTTPConnection("127.0.0.1", app.port, timeout=60)
        self.conn.request("POST", "/bom", body=json.dumps(body), headers={"Content-Type": "application/json"})
        self.resp = self.conn.getresponse()

    def next(self):
        line = self.resp.readline()
        return json.loads(line) if line else None

    def rest(self):
        out = []
        while (item := self.next()) is not None:
            out.append(item)
        return out

    def close(self):
        self.conn.close()


class AppBom(unittest.TestCase):
    def setUp(self):
        self.standin = DigiKeyStandin().start()
        self.standin.set_products(CATALOGUE)
        self.serve = Serve(env=digikey_env(self.standin))
        self.app = App(NO_TAB + ["--api", f"http://127.0.0.1:{self.serve.port}"], env=harness.clean_env())
        self.dir = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.app.stop()
        self.serve.stop()
        self.standin.stop()
        self.dir.cleanup()

    def details_calls(self):
        return len(self.standin.requests("details"))

    def test_lines_come_as_priced_and_the_document_is_the_commands(self):
        stream = Stream(self.app, page_body())
        self.assertEqual(stream.resp.status, 200)
        self.assertEqual(stream.resp.getheader("Content-Type"), "application/x-ndjson")
        start = stream.next()
        self.assertEqual(set(start), {"id", "skipped", "total"})
        self.assertEqual((start["skipped"], start["total"]), ([], 7))
        rows = stream.rest()
        stream.close()
        progress = [row for row in rows if "looked_up" in row]
        self.assertTrue(progress and progress[-1]["looked_up"] == progress[-1]["of"], progress)
        lines, tail = rows[len(progress):-1], rows[-1]

        status, whole = self.serve.call("POST", "/", {"action": "bom", "csv": BOM, "boards": 10})
        self.assertEqual(status, 200, whole)
        self.assertEqual(lines, whole["lines"])
        self.assertEqual(tail, {k: v for k, v in whole.items() if k != "lines"})

        # Remembered for the page that opens next, and turned into the command's CSV byte for byte.
        status, state = self.app.call("GET", "/state")
        self.assertEqual(state["last_bom"], whole)
        path = os.path.join(self.dir.name, "board.csv")
        with open(path, "w") as f:
            f.write(BOM)
        command = harness.run(["bom", path, "--boards", "10", "--format", "csv"],
                              env=harness.clean_env(DIGIKEY_API=f"http://127.0.0.1:{self.serve.port}"))
        self.assertEqual(command.returncode, 0, command.stderr)
        status, headers, csv = self.app.request("POST", "/bom/csv", json.dumps(state["last_bom"]))
        self.assertEqual(status, 200)
        self.assertEqual(headers["Content-Type"], "text/csv; charset=utf-8")
        self.assertEqual(csv, command.stdout)

    def slow_stream(self):
        """A pricing of one part a second, with its first look-up counted."""
        self.standin.set_fault("details", delay=1)
        stream = Stream(self.app, page_body(jobs=1))
        start = stream.next()
        first = stream.next()
        self.assertEqual(first["looked_up"], 1)
        return stream, start, first

    def assert_look_ups_stopped(self):
        # A look-up under way (or started as the backend wrote its last line) may still finish; then no more start.
        # All six would take six seconds.
        time.sleep(2.5)
        asked = self.details_calls()
        time.sleep(2.5)
        self.assertEqual(self.details_calls(), asked, "look-ups went on")
        self.assertLess(asked, 6)

    def test_stop_ends_the_look_ups_and_pricing_again_asks_only_for_the_rest(self):
        stream, start, first = self.slow_stream()
        status, stopping = self.app.call("POST", "/bom/stop", {"id": start["id"]})
        self.assertEqual((status, stopping), (200, {"id": start["id"], "stopping": True}))
        rows = [first, *stream.rest()]
        stream.close()
        lines, tail = [row for row in rows[:-1] if "status" in row], rows[-1]
        self.assertEqual([line["line"] for line in lines], [2, 3, 4, 5, 6, 7, 8])
        # Lines are priced once every part is looked up, so a stopped BOM prices none; what was looked up
        # is kept by the backend, so pricing again asks DigiKey only for the rest.
        cancelled = [line["line"] for line in lines if line.get("reason") == "cancelled"]
        self.assertEqual(len(cancelled), 6, lines)
        self.assertEqual((tail["totals"]["lines"], tail["totals"]["not_priced"]), (7, len(cancelled)))
        self.assert_look_ups_stopped()
        asked = self.details_calls()
        self.standin.clear_fault("details")
        again = Stream(self.app, page_body())
        again_rows = [again.next(), *again.rest()]
        again.close()
        self.assertEqual(again_rows[-1]["totals"]["not_priced"], 0)
        self.assertEqual(self.details_calls(), 6, f"{asked} looked up before the stop were asked again")
        # The last pricing is remembered; it is over, so a stop finds nothing.
        self.assertEqual(self.app.call("GET", "/state")[1]["last_bom"]["totals"], again_rows[-1]["totals"])
        self.assertEqual(self.app.call("POST", "/bom/stop", {"id": start["id"]}),
                         (404, {"error": "no BOM pricing under way with that id"}))

    def test_a_page_that_goes_away_ends_the_look_ups(self):
        stream, _, _ = self.slow_stream()
        stream.close()
        time.sleep(1)
        self.assert_look_ups_stopped()

    def test_a_file_that_does_not_read_is_refused_before_digikey_is_asked(self):
        cases = [
            (page_body(csv='"Ref","Qty","MPN"\n"R1","2","RC0603FR-0710KL"\n"R2","2x","X"\n', strict=True), 422,
             'board.csv:3: quantity "2x" is not a whole number'),
            (page_body(csv='"Ref","Qty","MPN"\n"R2","2x","X"\n'), 422,
             'board.csv:2: quantity "2x" is not a whole number; no row could be read'),
            (page_body(csv='"Ref","Qty","Value"\n"R1","2","10k"\n'), 422,
             "board.csv: no part number column (DigiKey or manufacturer part number); found: Ref, Qty, Value"),
            (page_body(spares=5000), 400, "spares must be a whole number from 0 to 1000"),
        ]
        for body, status, error in cases:
            with self.subTest(error=error):
                self.assertEqual(self.app.call("POST", "/bom", body), (status, {"error": error}))
        self.assertEqual(self.details_calls(), 0)
        self.assertIsNone(self.app.call("GET", "/state")[1]["last_bom"])

    def test_only_the_bom_routes_take_bodies_over_one_mebibyte(self):
        big = '"Ref","Qty","MPN"\n' + '"R1","1","RC0603FR-0710KL"\n' * 60000  # about 1.7 MB
        stream = Stream(self.app, {"csv": big, "name": "big.csv"})
        self.assertEqual(stream.resp.status, 200)
        rows = [stream.next(), *stream.rest()]
        stream.close()
        self.assertEqual(rows[0]["total"], 1)
        self.assertEqual([row["quantity"] for row in rows if "status" in row], [60000])
        # Other routes are refused as soon as the length is known, before any of the body is sent.
        with socket.create_connection(("127.0.0.1", self.app.port), timeout=30) as s:
            s.sendall(b"POST /search HTTP/1.1\r\nHost: x\r\nContent-Length: 1048586\r\n\r\n")
            head, body = read_answer(s)
        self.assertTrue(head.startswith(b"HTTP/1.1 413 "), head)
        self.assertEqual(json.loads(body), {"error": "request body too large"})


class AppBomWithoutBackend(unittest.TestCase):
    def test_a_backend_that_is_down_ends_the_stream_with_its_error(self):
        app = App(NO_TAB + ["--api", harness.CLOSED_URL], env=harness.clean_env())
        try:
            stream = Stream(app, page_body())
            rows = [stream.next(), *stream.rest()]
            stream.close()
            self.assertEqual(rows[0]["total"], 7)
            self.assertEqual(len(rows), 2, rows)
            self.assertTrue(rows[1]["error"].startswith("backend POST failed: "), rows[1])
            self.assertIsNone(app.call("GET", "/state")[1]["last_bom"])
        finally:
            app.stop()


if __name__ == "__main__":
    unittest.main()
