"""The DigiKey stand-in itself: its endpoints, faults and control API, in-process and as a script."""
import http.client
import json
import os
import subprocess
import sys
import threading
import time
import unittest
import urllib.error
import urllib.request

from digikey_standin import DigiKeyStandin

HERE = os.path.dirname(os.path.abspath(__file__))
FORM = b"client_id=id&client_secret=secret&grant_type=client_credentials"


def call(url, body=None, headers=None, method=None):
    """(status, headers, body text) of one request; error statuses are answers too."""
    req = urllib.request.Request(url, data=body, headers=headers or {}, method=method)
    try:
        with urllib.request.urlopen(req, timeout=10) as f:
            return f.status, f.headers, f.read().decode()
    except urllib.error.HTTPError as e:
        return e.code, e.headers, e.read().decode()


class StandinTest(unittest.TestCase):
    def setUp(self):
        self.dk = DigiKeyStandin().start()
        self.addCleanup(self.dk.stop)

    def token(self):
        status, _, body = call(self.dk.origin + "/v1/oauth2/token", FORM)
        self.assertEqual(status, 200, body)
        return json.loads(body)

    def product_headers(self, token=None):
        return {"Content-Type": "application/json", "Accept": "application/json",
                "Authorization": "Bearer " + (token or self.token()["access_token"]), "X-DIGIKEY-Client-Id": "id",
                "X-DIGIKEY-Locale-Site": "US", "X-DIGIKEY-Locale-Language": "en", "X-DIGIKEY-Locale-Currency": "USD"}

    def test_answers_in_the_locale_asked_or_the_one_it_is_told(self):
        request = {"Keywords": "LM317T", "Limit": 1, "Offset": 0}
        _, _, dollars = self.search(request)
        dollar_price = dollars["Products"][0]["UnitPrice"]
        cases = [  # name, header changes, answer currency set, expected status, SearchLocaleUsed, price rate
            ("default", {}, None, 200, {"Site": "US", "Language": "en", "Currency": "USD"}, 1),
            ("euros", {"X-DIGIKEY-Locale-Site": "DE", "X-DIGIKEY-Locale-Language": "de",
                       "X-DIGIKEY-Locale-Currency": "EUR"}, None, 200,
             {"Site": "DE", "Language": "de", "Currency": "EUR"}, 0.875),
            ("euros asked, dollars told", {"X-DIGIKEY-Locale-Currency": "EUR"}, "USD", 200,
             {"Site": "US", "Language": "en", "Currency": "USD"}, 1),
            ("unknown currency", {"X-DIGIKEY-Locale-Currency": "XYZ"}, None, 400, None, None),
            ("no site", {"X-DIGIKEY-Locale-Site": None}, None, 400, None, None),
        ]
        for name, changes, told, status, used, rate in cases:
            with self.subTest(name):
                self.dk.set_answer_currency(told)
                headers = self.product_headers()
                for header, value in changes.items():
                    if value is None:
                        headers.pop(header)
                    else:
                        headers[header] = value
                code, _, answer = self.search(request, headers)
                self.assertEqual(code, status, answer)
                if status == 200:
                    self.assertEqual(answer["SearchLocaleUsed"], used)
                    self.assertEqual(answer["Products"][0]["UnitPrice"], dollar_price * rate)
                    code, _, body = call(self.dk.origin + "/products/v4/search/LM317T%2FNOPB/productdetails", None, headers)
                    self.assertEqual((code, json.loads(body)["SearchLocaleUsed"]), (200, used))
                else:
                    self.assertEqual(answer["detail"], "Invalid locale")
        self.dk.set_answer_currency(None)

    def search(self, request, headers=None):
        status, hdrs, body = call(self.dk.origin + "/products/v4/search/keyword", json.dumps(request).encode(),
                                  headers or self.product_headers())
        return status, hdrs, json.loads(body)

    def test_token_answers_count_up_and_honour_settings(self):
        self.assertEqual(self.token(), {"access_token": "standin-token-1", "expires_in": 600, "token_type": "Bearer"})
        self.dk.set_token(expires_in=None)
        self.assertEqual(self.token(), {"access_token": "standin-token-2", "token_type": "Bearer"})
        self.dk.set_token(expires_in=1, access_token="fixed")
        self.assertEqual(self.token(), {"access_token": "fixed", "expires_in": 1, "token_type": "Bearer"})
        for form, status in [(b"client_id=id&client_secret=&grant_type=client_credentials", 401),
                             (b"client_id=id&client_secret=s&grant_type=password", 400)]:
            code, _, body = call(self.dk.origin + "/v1/oauth2/token", form)
            self.assertEqual((code, json.loads(body)["StatusCode"]), (status, status))

    def test_search_filters_limits_and_counts(self):
        cases = [  # request, expected ProductsCount, expected part numbers
            ({"Keywords": "LM317", "Limit": 2, "Offset": 0}, 4, ["LM317T/NOPB", "LM317TG"]),
            ({"Keywords": "lm317", "Limit": 10, "Offset": 0, "FilterOptionsRequest": {"SearchOptions": ["InStock"]}},
             3, ["LM317T/NOPB", "LM317TG", "LM317DCYR"]),
            ({"Keywords": "texas instruments opamp", "Limit": 50, "Offset": 0}, 3, ["LM358P", "LM358DR", "TL072CP"]),
            ({"Keywords": "no such thing", "Limit": 5, "Offset": 0}, 0, []),
        ]
        for request, count, mpns in cases:
            status, headers, answer = self.search(request)
            self.assertEqual(status, 200)
            self.assertEqual(answer["ProductsCount"], count, request)
            self.assertEqual([p["ManufacturerProductNumber"] for p in answer["Products"]], mpns, request)
            self.assertEqual(headers["X-RateLimit-Limit"], "120")
        self.assertEqual(len(self.search({"Keywords": "", "Limit": 50, "Offset": 0})[2]["Products"]), 50)
        self.assertEqual(self.search({"Keywords": "x", "Limit": 51, "Offset": 0})[0], 400)

    def test_product_requests_need_an_issued_token(self):
        headers = self.product_headers(token="made-up")
        status, _, answer = self.search({"Keywords": "x", "Limit": 1, "Offset": 0}, headers)
        self.assertEqual((status, answer["detail"]), (401, "Bearer token is invalid"))

    def test_details_decode_the_part_and_answer_404_in_problem_shape(self):
        headers = self.product_headers()
        status, _, body = call(self.dk.origin + "/products/v4/search/lm317t%2Fnopb/productdetails", None, headers)
        self.assertEqual((status, json.loads(body)["Product"]["ManufacturerProductNumber"]), (200, "LM317T/NOPB"))
        status, _, body = call(self.dk.origin + "/products/v4/search/NOPE/productdetails", None, headers)
        problem = json.loads(body)
        self.assertEqual(status, 404)
        self.assertEqual(sorted(problem), ["correlationId", "detail", "errors", "instance", "status", "title", "type"])

    def details(self, part, headers):
        status, _, body = call(self.dk.origin + f"/products/v4/search/{part}/productdetails", None, headers)
        return status, json.loads(body)

    def test_details_answer_the_whole_product_found_by_any_packaging(self):
        headers = self.product_headers()
        for part in ("LM317DCYR", "296-11839-2-ND", "296-11839-6-nd"):
            status, answer = self.details(part, headers)
            self.assertEqual(status, 200, part)
            self.assertEqual(sorted(answer), ["Product", "SearchLocaleUsed"])
            product = answer["Product"]
            self.assertEqual(product["ManufacturerProductNumber"], "LM317DCYR", part)
            self.assertEqual([(v["DigiKeyProductNumber"], v["PackageType"]["Name"], v["MinimumOrderQuantity"],
                               v["DigiReelFee"]) for v in product["ProductVariations"]],
                             [("296-11839-1-ND", "Cut Tape (CT)", 1, 0.0), ("296-11839-2-ND", "Tape & Reel (TR)", 3000, 0.0),
                              ("296-11839-6-ND", "Digi-Reel®", 1, 7.0)])
            self.assertEqual(product["ProductVariations"][1]["StandardPricing"],
                             [{"BreakQuantity": 3000, "UnitPrice": 0.24, "TotalPrice": 720.0}])

    def test_several_fixtures_are_served_one_after_the_other(self):
        headers = self.product_headers()
        self.assertEqual(self.details("2156-ATMEGA8-16PU-ND", headers)[0], 404)
        self.dk.set_products(fixture=["search_products.json", "bom_products.json"])
        status, _, answer = self.search({"Keywords": "", "Limit": 50, "Offset": 50}, headers)
        self.assertEqual(answer["ProductsCount"], 54)
        self.assertEqual([p["ManufacturerProductNumber"] for p in answer["Products"]],
                         ["RC0402FR-0710KL", "MAX232CPE+", "TPS7A0533PDBVR", "ATMEGA8-16PU"])
        status, answer = self.details("2156-ATMEGA8-16PU-ND", headers)
        seller = answer["Product"]["ProductVariations"][1]
        self.assertEqual((status, seller["MarketPlace"], seller["Supplier"]["Name"]),
                         (200, True, "Rochester Electronics, LLC"))
        self.assertEqual(self.details("LM317DCYR", headers)[0], 200)
        body = json.dumps({"fixture": ["bom_products.json", "tricky_products.json"]}).encode()
        self.assertEqual(call(self.dk.origin + "/__standin/products", body)[0], 200)
        self.assertEqual(self.details("LM317DCYR", headers)[0], 404)
        self.assertEqual(self.details("PRICE-TIES", headers)[0], 200)
        body = json.dumps({"fixture": ["bom_products.json", "../x.json"]}).encode()
        self.assertEqual(call(self.dk.origin + "/__standin/products", body)[0], 400)

    def test_a_delay_holds_each_details_request_on_its_own(self):
        headers = self.product_headers()
        self.dk.set_fault("details", delay=60)
        answers = []
        threads = [threading.Thread(target=lambda part=part: answers.append(self.details_or_error(part, headers)))
                   for part in ("LM317DCYR", "LM317TG")]
        for thread in threads:
            thread.start()
        deadline = time.monotonic() + 10
        while len(self.dk.requests("details")) < 2 and time.monotonic() < deadline:
            time.sleep(0.02)
        # Both arrived while neither was answered: the delay does not queue one behind the other.
        self.assertEqual(len(self.dk.requests("details")), 2)
        self.assertEqual(answers, [])
        self.dk.stop()  # ends the wait; the held requests are closed unanswered
        for thread in threads:
            thread.join(timeout=10)
        self.assertEqual(sorted(answers), ["closed", "closed"])

    def details_or_error(self, part, headers):
        try:
            return self.details(part, headers)
        except (OSError, http.client.HTTPException):
            return "closed"

    def test_faults_per_endpoint(self):
        headers = self.product_headers()
        self.dk.set_fault("search", status=429, times=1)
        status, hdrs, _ = self.search({"Keywords": "x", "Limit": 1, "Offset": 0}, headers)
        self.assertEqual((status, hdrs["Retry-After"]), (429, "60"))
        self.assertEqual(self.search({"Keywords": "x", "Limit": 1, "Offset": 0}, headers)[0], 200)  # times=1 used up

        self.dk.set_fault("token", status=400, echo=True)
        status, _, body = call(self.dk.origin + "/v1/oauth2/token", FORM)
        self.assertEqual(status, 400)
        self.assertIn("client_secret=secret", json.loads(body)["ErrorMessage"])

        self.dk.set_fault("details", mode="fixed", status=200, body='{"Product": null}')
        self.assertEqual(call(self.dk.origin + "/products/v4/search/A/productdetails", None, headers)[2],
                         '{"Product": null}')
        self.dk.set_fault("details", mode="not_json")
        self.assertIn("<html>", call(self.dk.origin + "/products/v4/search/A/productdetails", None, headers)[2])

        self.dk.set_fault("search", mode="drop")
        conn = http.client.HTTPConnection("127.0.0.1", self.dk.port, timeout=10)
        conn.request("POST", "/products/v4/search/keyword", body=b"{}", headers=headers)
        with self.assertRaises((http.client.RemoteDisconnected, ConnectionResetError)):
            conn.getresponse()
        conn.close()

    def test_records_requests_in_order_with_raw_headers_and_body(self):
        body = json.dumps({"Keywords": "µ", "Limit": 1, "Offset": 0}).encode()
        call(self.dk.origin + "/products/v4/search/keyword", body, {"B-Second": "2", "A-First": "1"})
        recorded = self.dk.requests("search")[-1]
        self.assertEqual(recorded["method"], "POST")
        self.assertEqual(recorded["body"], body.decode())
        names = [name for name, _ in recorded["headers"]]
        self.assertLess(names.index("B-Second"), names.index("A-First"))

    def test_http_control_api(self):
        origin = self.dk.origin
        self.token()
        self.assertEqual(call(origin + "/__standin/fault", json.dumps({"endpoint": "token", "status": 500}).encode())[0],
                         200)
        self.assertEqual(call(origin + "/v1/oauth2/token", FORM)[0], 500)
        self.assertEqual(call(origin + "/__standin/products", json.dumps({"fixture": "tricky_products.json"}).encode())[0],
                         200)
        self.assertEqual(call(origin + "/__standin/products", json.dumps({"fixture": "../../x.json"}).encode())[0], 400)
        self.assertEqual(call(origin + "/__standin/fault", json.dumps({"endpoint": "nope"}).encode())[0], 400)
        recorded = json.loads(call(origin + "/__standin/requests")[2])
        self.assertEqual([r["endpoint"] for r in recorded], ["token", "token"])
        self.assertEqual(call(origin + "/__standin/reset", b"{}")[0], 200)
        self.assertEqual(json.loads(call(origin + "/__standin/requests")[2]), [])
        self.assertEqual(self.token()["access_token"], "standin-token-1")  # fault gone, counting again


class ScriptTest(unittest.TestCase):
    def test_prints_its_port_and_stops_when_stdin_closes(self):
        proc = subprocess.Popen([sys.executable, os.path.join(HERE, "digikey_standin.py"), "--port", "0",
                                 "--stdin-lifeline"], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        try:
            port = int(proc.stdout.readline())
            status, _, body = call(f"http://127.0.0.1:{port}/v1/oauth2/token", FORM)
            self.assertEqual(status, 200, body)
            proc.stdin.close()
            self.assertEqual(proc.wait(timeout=10), 0)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
            proc.stdout.close()


if __name__ == "__main__":
    unittest.main()
