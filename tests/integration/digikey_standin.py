#!/usr/bin/env python3
"""A loopback stand-in for DigiKey's product API v4, for tests in any language.

Start it
--------
In-process (Python)::

    from digikey_standin import DigiKeyStandin
    with DigiKeyStandin() as dk:                 # start() on enter, stop() on exit
        env = {"DIGIKEY_API_ORIGIN": dk.origin,  # "http://127.0.0.1:<port>"
               "DIGIKEY_CLIENT_ID": "id", "DIGIKEY_CLIENT_SECRET": "secret"}
        ...
        dk.requests()                            # what the program sent, oldest first
        dk.set_fault("search", status=429)       # and so on, see the methods below

As a child process (C++, Node, shell)::

    python3 tests/integration/digikey_standin.py --port 0 [--fixture search_products.json ...] [--stdin-lifeline]

A repeated --fixture serves the products of every file given, in that order. The first line on standard output
is the port number. The process stops on SIGTERM or SIGINT, and with
--stdin-lifeline also when its standard input reaches end of file (give it a pipe, so it ends with its parent).

DigiKey's endpoints
-------------------
POST /v1/oauth2/token
    Form body client_id, client_secret, grant_type=client_credentials. Answers
    {"access_token": "standin-token-<n>", "expires_in": 600, "token_type": "Bearer"}, n counting up from 1 per
    token issued since start or reset. Another grant type is a 400, an empty client_id or client_secret a 401
    "Invalid clientId", both in DigiKey's older error shape.
POST /products/v4/search/keyword
    JSON body {"Keywords", "Limit", "Offset", "FilterOptionsRequest": {"SearchOptions": ["InStock"]}}. Products
    match when every white-space separated word of Keywords occurs (any letter case) in the part numbers,
    manufacturer, descriptions or category names; an empty keyword matches all. InStock keeps products with
    QuantityAvailable > 0. Answers {"Products": <matches[Offset:Offset+Limit]>, "ProductsCount": <matches>, ...}
    (ProductsCount is fixed instead when the products were loaded with a count).
GET /products/v4/search/{part}/productdetails
    {part} is percent-decoded and compared, ignoring letter case, with ManufacturerProductNumber and every
    DigiKeyProductNumber (any packaging's, as DigiKey's own does). Answers {"Product": ..., "SearchLocaleUsed": ...}
    with the whole product as the fixture holds it, ProductVariations (every packaging) included, or 404 in the
    problem-details shape. bom_products.json holds products whose packagings need care when pricing a bill of
    materials (see generate.py).
Locale: product requests must carry X-DIGIKEY-Locale-Site, -Language and -Currency with values from DigiKey's lists,
else 400 "Invalid locale". Answers are in the asked locale: SearchLocaleUsed names it and every UnitPrice (the
product's and each price break's) is the fixture's dollar price times RATES[currency]. set_answer_currency("USD")
(POST /__standin/locale {"currency": "USD"}) makes answers use that currency whatever was asked, as DigiKey does
for a site that does not price in the one asked.
Product requests need "Authorization: Bearer <a token this stand-in issued or was told to issue>" and an
X-DIGIKEY-Client-Id header, else 401. Every answer of a product request (status faults included) carries
X-RateLimit-Limit and X-RateLimit-Remaining: 120 and 120 less the product requests answered (modulo 120), or what
set_rate_limit gave, counting down from there.

Control API (HTTP, JSON bodies; not recorded)
---------------------------------------------
GET  /__standin/requests    the recorded requests, oldest first: a JSON array of
                            {"method", "path" (raw target, query included), "headers": [[name, value], ...] in
                            received order, "body" (text; invalid UTF-8 replaced), "endpoint" ("token", "search",
                            "details" or "other")}.
POST /__standin/reset       forget requests, faults and settings; reload the start-up fixture; count tokens from 1
                            again. Issued tokens stay valid (a running program may still hold one).
POST /__standin/fault       {"endpoint": "token"|"search"|"details", ...fault}; see set_fault. An object without
                            "status"/"mode" (or "mode": "none") clears that endpoint's fault.
POST /__standin/products    {"fixture": "tricky_products.json"} (a file of tests/fixtures/digikey, or a list of
                            them, whose products are served one file after the other), or
                            {"products": [...]} and optionally "count": N (fixed ProductsCount).
POST /__standin/token       {"expires_in": 600 | null (member left out), "access_token": "fixed-token"}.
POST /__standin/credentials {"client_id": "...", "client_secret": "..."}: token requests with another pair get
                            401 "Invalid clientId"; {} accepts any non-empty pair again.
POST /__standin/gzip        {"enabled": true}: gzip answers to clients that accept it.
POST /__standin/rate-limit  {"limit": 1000, "remaining": 812}: the quota headers of the next product answer, later
                            ones counting remaining down by one each (never below 0).

Faults (set_fault(endpoint, ...) or POST /__standin/fault), for the next `times` requests of that endpoint
(default: until cleared), and only once `after` requests of that endpoint have been answered normally (default 0):
    status=400|401|404|429|500, shape="problem"|"legacy", detail="text", body=<raw text or JSON value>, headers={}
        an error answer; without `body` one in DigiKey's problem-details (product endpoints' default) or older
        (token default) shape, with a fitting message; 429 adds Retry-After (default "60", retry_after=N to
        change it, retry_after=None to leave it out), and with burst=true X-BurstLimit-Limit (120) and
        X-BurstLimit-Remaining (0), as when the per-minute burst is exceeded.
        echo=true puts the raw request body into the error text, as some gateways do.
    mode="not_json"                     200 with an HTML page.
    mode="drop"                         the connection is closed without an answer.
    mode="fixed", status=200, body=..., headers={}   exactly this answer.
    mode="gzip_bomb", size=<bytes>      200 with a gzip body of a few hundred kilobytes that inflates to `size`
                                        bytes (default 64 MiB) of a JSON array.
    mode="endless", interval=<seconds>  200 without a length and a JSON array that never ends, a piece every
                                        `interval` seconds (default: as fast as the client reads), until the
                                        client hangs up.
    encoding="latin-1"                  with a text body: send it in this encoding instead of UTF-8, e.g. to
                                        get bytes that are not UTF-8 ("\u00ff" becomes the byte 0xFF).
    delay=<seconds>                     wait before answering (combines with any of the above, or alone). Alone
                                        and without `times` it slows every request of the endpoint, each on its
                                        own: set_fault("details", delay=1) takes one second per product looked up,
                                        however many are asked at once.

Held searches (hold(keyword) / release(keyword), or POST /__standin/hold and /__standin/release with
{"keyword": ...}): a keyword search whose Keywords is exactly that text is recorded at once but answered only
once the keyword is released, so a test can act while a program's request is surely in flight.
"""
import argparse
import codecs
import gzip
import json
import os
import signal
import socket
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import hostile_answers

FIXTURE_DIR = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "digikey"))
DEFAULT_FIXTURE = "search_products.json"
TOKEN_PATH = "/v1/oauth2/token"
SEARCH_PATH = "/products/v4/search/keyword"
DETAILS_PREFIX = "/products/v4/search/"
DETAILS_SUFFIX = "/productdetails"
SUBSTITUTIONS_SUFFIX = "/substitutions"
CONTROL_PREFIX = "/__standin/"
RATE_LIMIT = 120
LOCALE = {"Site": "US", "Language": "en", "Currency": "USD"}
SITES = {"US", "CA", "JP", "UK", "DE", "AT", "BE", "DK", "FI", "GR", "IE", "IT", "LU", "NL", "NO", "PT", "ES", "KR",
         "HK", "SG", "CN", "TW", "AU", "FR", "IN", "NZ", "SE", "MX", "CH", "IL", "PL", "SK", "SI", "LV", "LT", "EE",
         "CZ", "HU", "BG", "MY", "ZA", "RO", "TH", "PH"}
LANGUAGES = {"en", "ja", "de", "fr", "ko", "zhs", "zht", "it", "es", "he", "nl", "sv", "pl", "fi", "da", "no"}
# Prices in a currency: the fixture's dollars times the rate (binary fractions, so amounts stay exact).
RATES = {"USD": 1, "CAD": 1.375, "JPY": 150, "GBP": 0.75, "EUR": 0.875, "HKD": 7.75, "SGD": 1.375, "TWD": 32,
         "KRW": 1400, "AUD": 1.5, "NZD": 1.625, "INR": 83, "DKK": 6.5, "NOK": 10.5, "SEK": 10.5, "ILS": 3.75,
         "CNY": 7.25, "PLN": 4, "CHF": 0.875, "CZK": 23, "HUF": 360, "RON": 4.5, "ZAR": 18.5, "MYR": 4.75,
         "THB": 36, "PHP": 56}

TITLES = {400: "Bad Request", 401: "Unauthorized", 403: "Forbidden", 404: "Not Found", 429: "Too Many Requests",
          500: "Internal Server Error", 502: "Bad Gateway", 503: "Service Unavailable"}
DETAILS = {
    ("token", 400): "Invalid grant_type", ("token", 401): "Invalid clientId",
    ("search", 400): "The Keywords field is required.", ("details", 400): "The part number is invalid.",
    401: "Bearer token is expired", 404: "The specified product could not be found.",
    429: "The request limit of 120 per minute has been exceeded.", 500: "An unexpected error occurred.",
}


def load_fixture(name):
    """The products of a fixture file (a keyword-search answer or a bare array), or of a list of them in turn."""
    if isinstance(name, (list, tuple)):
        return [p for each in name for p in load_fixture(each)]
    if not isinstance(name, str) or os.path.basename(name) != name or not name.endswith(".json"):
        raise ValueError(f"fixture must be a .json file name in {FIXTURE_DIR}: {name!r}")
    with open(os.path.join(FIXTURE_DIR, name), encoding="utf-8") as f:
        data = json.load(f)
    return data if isinstance(data, list) else data.get("Products", [])


def _texts(product):
    """The texts a keyword is matched against, lower-cased."""
    if not isinstance(product, dict):
        return ""
    parts = [product.get("ManufacturerProductNumber")]
    mfr = product.get("Manufacturer")
    if isinstance(mfr, dict):
        parts.append(mfr.get("Name"))
    desc = product.get("Description")
    if isinstance(desc, dict):
        parts += [desc.get("ProductDescription"), desc.get("DetailedDescription")]
    variations = product.get("ProductVariations")
    if isinstance(variations, list):
        parts += [v.get("DigiKeyProductNumber") for v in variations if isinstance(v, dict)]
    node = product.get("Category")
    while isinstance(node, dict):
        parts.append(node.get("Name"))
        children = node.get("ChildCategories")
        node = children[0] if isinstance(children, list) and children else None
    return " ".join(p for p in parts if isinstance(p, str)).lower()


def _part_numbers(product):
    if not isinstance(product, dict):
        return []
    out = [product.get("ManufacturerProductNumber")]
    variations = product.get("ProductVariations")
    if isinstance(variations, list):
        out += [v.get("DigiKeyProductNumber") for v in variations if isinstance(v, dict)]
    return [p.lower() for p in out if isinstance(p, str)]


def _in_stock(product):
    qty = product.get("QuantityAvailable") if isinstance(product, dict) else None
    return isinstance(qty, (int, float)) and not isinstance(qty, bool) and qty > 0


def _keywords(body):
    try:
        return json.loads(body).get("Keywords")
    except (ValueError, AttributeError):
        return None


class _State:
    """Everything the handlers share; guarded by `lock`."""

    def __init__(self, fixture):
        self.lock = threading.RLock()
        self.fixture = fixture
        self.issued = set()
        self.rate_used = 0
        self.reset()

    def reset(self):
        self.token_serial = 0
        self.requests = []
        self.faults = {}
        self.products, self.count = load_fixture(self.fixture), None
        self.expires_in = 600
        self.fixed_token = None
        self.credentials = None
        self.gzip = False
        self.answer_currency = None  # set: every answer in this currency, whatever was asked
        self.quota = None  # (limit, remaining) once set_rate_limit was called
        for held in getattr(self, "holds", {}).values():
            held.set()
        self.holds = {}  # keyword -> Event set on release
        self.substitutions = {}  # part number (lower case) -> ProductSubstitutes entries

    def product_by_part_number(self, part):
        """The first product that `part` (lower case) names, through an index of the products now served."""
        if getattr(self, "_indexed", None) is not self.products:
            index = {}
            for p in self.products:
                for number in _part_numbers(p):
                    index.setdefault(number, p)
            self._indexed, self._index = self.products, index
        return self._index.get(part)

    def take_fault(self, endpoint):
        fault = self.faults.get(endpoint)
        if fault is None:
            return None
        if fault.get("after"):
            fault["after"] -= 1
            return None
        if fault.get("times") is not None:
            fault["times"] -= 1
            if fault["times"] <= 0:
                del self.faults[endpoint]
        return fault


def _normalize_fault(fault):
    fault = dict(fault)
    mode = fault.get("mode")
    if mode in (None, "none") and "status" not in fault and "delay" not in fault:
        return None
    if mode in (None, "none"):
        fault["mode"] = "error" if "status" in fault else "delay"
    if fault["mode"] not in ("error", "not_json", "drop", "fixed", "delay", "gzip_bomb", "endless"):
        raise ValueError(f"unknown fault mode {fault['mode']!r}")
    if fault["mode"] == "error" and not isinstance(fault.get("status"), int):
        raise ValueError("an error fault needs an integer status")
    if "times" in fault and fault["times"] is not None and (not isinstance(fault["times"], int) or fault["times"] < 1):
        raise ValueError("times must be a positive integer")
    if "after" in fault and (not isinstance(fault["after"], int) or fault["after"] < 0):
        raise ValueError("after must be a whole number of requests")
    if "delay" in fault and not isinstance(fault["delay"], (int, float)):
        raise ValueError("delay must be a number of seconds")
    if fault.get("encoding"):
        try:
            codecs.lookup(fault["encoding"])
        except LookupError:
            raise ValueError(f"unknown encoding {fault['encoding']!r}") from None
        if isinstance(fault.get("body"), str):
            fault["body"].encode(fault["encoding"])
    return fault


class _Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "DigiKeyStandin/1.0"

    def log_message(self, format, *args):  # keep test output quiet
        pass

    @property
    def state(self):
        return self.server.state

    def _read_body(self):
        if "chunked" in self.headers.get("Transfer-Encoding", "").lower():
            body = b""
            while True:
                size = int(self.rfile.readline().split(b";")[0].strip() or b"0", 16)
                if size == 0:
                    while self.rfile.readline() not in (b"\r\n", b"\n", b""):
                        pass
                    return body
                body += self.rfile.read(size)
                self.rfile.readline()
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length > 0 else b""

    def _send(self, status, body, headers=(), content_type="application/json; charset=utf-8"):
        if not isinstance(body, (bytes, str)):
            body = json.dumps(body)
        if isinstance(body, str):
            body = body.encode("utf-8")
        extra = list(headers.items() if isinstance(headers, dict) else headers)
        names = {name.lower() for name, _ in extra}
        with self.state.lock:
            use_gzip = self.state.gzip
        if use_gzip and "gzip" in self.headers.get("Accept-Encoding", "") and body:
            body = gzip.compress(body, mtime=0)
            extra.append(("Content-Encoding", "gzip"))
        self.send_response(status)
        if "content-type" not in names:
            self.send_header("Content-Type", content_type)
        for name, value in extra:
            self.send_header(name, str(value))
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        try:
            self.wfile.write(body)
        except (BrokenPipeError, ConnectionResetError):
            pass

    def do_GET(self):
        self._dispatch("GET")

    def do_POST(self):
        self._dispatch("POST")

    def do_PUT(self):
        self._dispatch("PUT")

    def do_DELETE(self):
        self._dispatch("DELETE")

    def _dispatch(self, method):
        try:
            body = self._read_body()
        except (ValueError, OSError):
            self.close_connection = True
            return
        path = self.path.split("?", 1)[0]
        if path.startswith(CONTROL_PREFIX):
            return self._control(method, path[len(CONTROL_PREFIX):], body)
        endpoint = self._endpoint(method, path)
        with self.state.lock:
            self.state.requests.append({
                "method": method, "path": self.path, "headers": [[k, v] for k, v in self.headers.items()],
                "body": body.decode("utf-8", "replace"), "endpoint": endpoint,
            })
            fault = self.state.take_fault(endpoint)
        if endpoint == "search":
            self._wait_if_held(body)
        if fault and fault.get("delay"):
            if self.server.stopping.wait(float(fault["delay"])):
                self.close_connection = True
                return
        if fault and fault["mode"] != "delay":
            return self._fault(endpoint, fault, body)
        if endpoint == "token":
            return self._token(body)
        if endpoint == "search":
            return self._search(body)
        if endpoint == "details":
            return self._details(path)
        if endpoint == "substitutions":
            return self._substitutions(path)
        self._problem(404, f"No route for {method} {path}", path)

    def _wait_if_held(self, body):
        try:
            keyword = json.loads(body).get("Keywords")
        except (ValueError, AttributeError):
            return
        with self.state.lock:
            held = self.state.holds.get(keyword)
        while held is not None and not held.wait(0.1) and not self.server.stopping.is_set():
            pass

    @staticmethod
    def _endpoint(method, path):
        if method == "POST" and path == TOKEN_PATH:
            return "token"
        if method == "POST" and path == SEARCH_PATH:
            return "search"
        if (method == "GET" and path.startswith(DETAILS_PREFIX) and path.endswith(DETAILS_SUFFIX)
                and len(path) > len(DETAILS_PREFIX) + len(DETAILS_SUFFIX)):
            return "details"
        if (method == "GET" and path.startswith(DETAILS_PREFIX) and path.endswith(SUBSTITUTIONS_SUFFIX)
                and len(path) > len(DETAILS_PREFIX) + len(SUBSTITUTIONS_SUFFIX)):
            return "substitutions"
        return "other"

    # Answers in DigiKey's two error shapes.
    def _problem(self, status, detail, instance, headers=()):
        with self.state.lock:
            self.state.rate_used += 1
            correlation = f"standin-{self.state.rate_used:08d}"
        self._send(status, {
            "type": f"https://httpstatuses.io/{status}", "title": TITLES.get(status, "Error"), "status": status,
            "detail": detail, "instance": instance, "correlationId": correlation, "errors": {},
        }, headers, "application/problem+json; charset=utf-8")

    def _legacy(self, status, message, details="", headers=()):
        self._send(status, {
            "ErrorResponseVersion": "3.0.0.0", "StatusCode": status, "ErrorMessage": message,
            "ErrorDetails": details, "RequestId": "standin-request", "ValidationErrors": [],
        }, headers)

    def _rate_headers(self):
        with self.state.lock:
            self.state.rate_used += 1
            if self.state.quota is not None:
                limit, remaining = self.state.quota
                self.state.quota = (limit, max(0, remaining - 1))
            else:
                limit, remaining = RATE_LIMIT, max(0, RATE_LIMIT - self.state.rate_used % RATE_LIMIT)
        return [("X-RateLimit-Limit", str(limit)), ("X-RateLimit-Remaining", str(remaining))]

    def _fault(self, endpoint, fault, body):
        mode = fault["mode"]
        headers = dict(fault.get("headers") or {})
        if mode == "drop":
            self.close_connection = True
            try:
                self.connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            return
        if mode == "gzip_bomb":
            return hostile_answers.send_gzip_bomb(self, int(fault.get("size", 64 * hostile_answers.MIB)))
        if mode == "endless":
            return hostile_answers.send_endless(self, float(fault.get("interval", 0)), self.server.stopping)
        if mode == "not_json":
            return self._send(200, "<html><body><h1>Service Unavailable</h1></body></html>", headers,
                              "text/html; charset=utf-8")
        status = int(fault.get("status", 200))
        if mode == "fixed" or "body" in fault:
            body = fault.get("body", "")
            if isinstance(body, str) and fault.get("encoding"):
                body = body.encode(fault["encoding"])
            return self._send(status, body, headers)
        if endpoint != "token":
            for name, value in self._rate_headers():
                headers.setdefault(name, value)
        if status == 429:
            retry_after = fault.get("retry_after", 60)
            if retry_after is not None:
                headers.setdefault("Retry-After", str(retry_after))
            if fault.get("burst"):
                headers.setdefault("X-BurstLimit-Limit", str(RATE_LIMIT))
                headers.setdefault("X-BurstLimit-Remaining", "0")
        detail = fault.get("detail") or DETAILS.get((endpoint, status)) or DETAILS.get(status) or TITLES.get(
            status, "Error")
        if fault.get("echo"):
            detail += " Request: " + body.decode("utf-8", "replace")
        shape = fault.get("shape") or ("legacy" if endpoint == "token" else "problem")
        if shape == "legacy":
            return self._legacy(status, detail, "", headers)
        return self._problem(status, detail, self.path, headers)

    def _token(self, body):
        form = urllib.parse.parse_qs(body.decode("utf-8", "replace"), keep_blank_values=True)
        client_id = form.get("client_id", [""])[0]
        secret = form.get("client_secret", [""])[0]
        if form.get("grant_type", [""])[0] != "client_credentials":
            return self._legacy(400, "Invalid grant_type", "grant_type must be client_credentials")
        with self.state.lock:
            expected = self.state.credentials
        if not client_id or not secret or (expected and expected != (client_id, secret)):
            return self._legacy(401, "Invalid clientId", "The client credentials are invalid")
        with self.state.lock:
            if self.state.fixed_token is not None:
                token = self.state.fixed_token
            else:
                self.state.token_serial += 1
                token = f"standin-token-{self.state.token_serial}"
            self.state.issued.add(token)
            answer = {"access_token": token}
            if self.state.expires_in is not None:
                answer["expires_in"] = self.state.expires_in
            answer["token_type"] = "Bearer"
        self._send(200, answer)

    def _authorised(self):
        auth = self.headers.get("Authorization", "")
        with self.state.lock:
            known = auth.startswith("Bearer ") and auth[len("Bearer "):] in self.state.issued
        if not known:
            self._problem(401, "Bearer token is invalid", self.path.split("?", 1)[0], self._rate_headers())
            return False
        if not self.headers.get("X-DIGIKEY-Client-Id"):
            self._legacy(401, "Invalid clientId", "The X-DIGIKEY-Client-Id header is missing", self._rate_headers())
            return False
        return True

    def _locale(self, path):
        """The locale DigiKey answers in, or None after answering 400 for headers it does not take."""
        asked = {"Site": self.headers.get("X-DIGIKEY-Locale-Site"),
                 "Language": self.headers.get("X-DIGIKEY-Locale-Language"),
                 "Currency": self.headers.get("X-DIGIKEY-Locale-Currency")}
        if asked["Site"] not in SITES or asked["Language"] not in LANGUAGES or asked["Currency"] not in RATES:
            self._problem(400, "Invalid locale", path.split("?", 1)[0], self._rate_headers())
            return None
        with self.state.lock:
            if self.state.answer_currency:
                asked["Currency"] = self.state.answer_currency
        return asked

    def _priced(self, product, currency):
        """The product with its prices in `currency`."""
        rate = RATES[currency]
        if rate == 1 or not isinstance(product, dict):
            return product
        product = json.loads(json.dumps(product))
        if isinstance(product.get("UnitPrice"), (int, float)):
            product["UnitPrice"] = product["UnitPrice"] * rate
        for variation in product.get("ProductVariations") or []:
            for tier in (variation.get("StandardPricing") or []) if isinstance(variation, dict) else []:
                if isinstance(tier, dict) and isinstance(tier.get("UnitPrice"), (int, float)):
                    tier["UnitPrice"] = tier["UnitPrice"] * rate
        return product

    def _search(self, body):
        if not self._authorised():
            return
        locale = self._locale(SEARCH_PATH)
        if locale is None:
            return
        try:
            request = json.loads(body or b"null")
        except ValueError:
            request = None
        if not isinstance(request, dict) or not isinstance(request.get("Keywords"), str):
            return self._problem(400, DETAILS[("search", 400)], SEARCH_PATH, self._rate_headers())
        limit = request.get("Limit", 50)
        offset = request.get("Offset", 0)
        if not isinstance(limit, int) or not isinstance(offset, int) or not 1 <= limit <= 50 or offset < 0:
            return self._problem(400, "Limit must be between 1 and 50.", SEARCH_PATH, self._rate_headers())
        options = (request.get("FilterOptionsRequest") or {}).get("SearchOptions") or []
        words = request["Keywords"].lower().split()
        with self.state.lock:
            products, count = list(self.state.products), self.state.count
        matches = [p for p in products if all(w in _texts(p) for w in words)]
        if "InStock" in options:
            matches = [p for p in matches if _in_stock(p)]
        keyword = request["Keywords"].strip().lower()
        self._send(200, {
            "Products": [self._priced(p, locale["Currency"]) for p in matches[offset:offset + limit]],
            "ProductsCount": len(matches) if count is None else count,
            "ExactMatches": [p for p in matches if keyword and keyword in _part_numbers(p)][:1],
            "FilterOptions": {"Manufacturers": [], "Packaging": [], "Status": [], "Series": [],
                              "ParametricFilters": [], "TopCategories": [], "MarketPlaceFilters": []},
            "SearchLocaleUsed": locale,
            "AppliedParametricFiltersDto": [],
        }, self._rate_headers())

    def _details(self, path):
        if not self._authorised():
            return
        locale = self._locale(path)
        if locale is None:
            return
        part = urllib.parse.unquote(path[len(DETAILS_PREFIX):-len(DETAILS_SUFFIX)]).lower()
        with self.state.lock:
            p = self.state.product_by_part_number(part)
        if p is not None:
            return self._send(200, {"Product": self._priced(p, locale["Currency"]), "SearchLocaleUsed": locale},
                              self._rate_headers())
        self._problem(404, DETAILS[404], path, self._rate_headers())

    def _substitutions(self, path):
        """The substitutes set for any part number of the product; a product without any has none."""
        if not self._authorised():
            return
        locale = self._locale(path)
        if locale is None:
            return
        part = urllib.parse.unquote(path[len(DETAILS_PREFIX):-len(SUBSTITUTIONS_SUFFIX)]).lower()
        with self.state.lock:
            p = self.state.product_by_part_number(part)
            entries = None
            if p is not None:
                for number in _part_numbers(p):
                    entries = entries or self.state.substitutions.get(number)
        if p is None:
            return self._problem(404, DETAILS[404], path, self._rate_headers())
        entries = entries or []
        self._send(200, {"ProductSubstitutesCount": len(entries), "ProductSubstitutes": entries,
                         "SearchLocaleUsed": locale}, self._rate_headers())

    def _control(self, method, name, body):
        try:
            args = json.loads(body) if body.strip() else {}
            if not isinstance(args, dict):
                raise ValueError("the body must be a JSON object")
            with self.state.lock:
                if method == "GET" and name == "requests":
                    return self._send(200, self.state.requests)
                if method != "POST":
                    raise LookupError(name)
                if name == "reset":
                    self.state.reset()
                elif name == "fault":
                    endpoint = args.pop("endpoint", None)
                    if endpoint not in ("token", "search", "details", "substitutions"):
                        raise ValueError("endpoint must be token, search, details or substitutions")
                    fault = _normalize_fault(args)
                    if fault is None:
                        self.state.faults.pop(endpoint, None)
                    else:
                        self.state.faults[endpoint] = fault
                elif name == "products":
                    if "fixture" in args:
                        self.state.products, self.state.count = load_fixture(args["fixture"]), None
                    elif isinstance(args.get("products"), list):
                        self.state.products = args["products"]
                        self.state.count = None
                    else:
                        raise ValueError("give fixture or products")
                    if "count" in args:
                        self.state.count = args["count"]
                elif name == "token":
                    if "expires_in" in args:
                        self.state.expires_in = args["expires_in"]
                    if "access_token" in args:
                        self.state.fixed_token = args["access_token"]
                elif name == "credentials":
                    pair = (args.get("client_id"), args.get("client_secret"))
                    self.state.credentials = pair if any(pair) else None
                elif name == "locale":
                    currency = args.get("currency")
                    if currency is not None and currency not in RATES:
                        raise ValueError("give a currency DigiKey prices in, or null")
                    self.state.answer_currency = currency
                elif name == "substitutions":
                    if not isinstance(args.get("substitutions"), dict):
                        raise ValueError("give substitutions as an object of part number: entries")
                    self.state.substitutions = {k.lower(): v for k, v in args["substitutions"].items()}
                elif name == "gzip":
                    self.state.gzip = bool(args.get("enabled", True))
                elif name == "rate-limit":
                    if not all(isinstance(args.get(k), int) and args[k] >= 0 for k in ("limit", "remaining")):
                        raise ValueError("give limit and remaining as non-negative integers")
                    self.state.quota = (args["limit"], args["remaining"])
                elif name in ("hold", "release"):
                    if not isinstance(args.get("keyword"), str):
                        raise ValueError("give the keyword as a string")
                    if name == "hold":
                        self.state.holds.setdefault(args["keyword"], threading.Event())
                    elif args["keyword"] in self.state.holds:
                        self.state.holds.pop(args["keyword"]).set()
                else:
                    raise LookupError(name)
            self._send(200, {"ok": True})
        except LookupError:
            self._send(404, {"error": f"unknown control request {method} {CONTROL_PREFIX}{name}"})
        except (ValueError, OSError) as e:
            self._send(400, {"error": str(e)})


class _Server(ThreadingHTTPServer):
    daemon_threads = True
    block_on_close = False
    allow_reuse_address = True


class DigiKeyStandin:
    """The stand-in, run on a thread of this process. Methods mirror the HTTP control API."""

    def __init__(self, port=0, fixture=DEFAULT_FIXTURE):
        self._port = port
        self._fixture = fixture
        self._server = None
        self._thread = None

    def start(self):
        self._server = _Server(("127.0.0.1", self._port), _Handler)
        self._server.state = _State(self._fixture)
        self._server.stopping = threading.Event()
        self._thread = threading.Thread(target=self._server.serve_forever, kwargs={"poll_interval": 0.1},
                                        daemon=True)
        self._thread.start()
        return self

    def stop(self):
        if self._server is None:
            return
        self._server.stopping.set()
        self._server.shutdown()
        self._server.server_close()
        self._thread.join()
        self._server = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    @property
    def port(self):
        return self._server.server_address[1]

    @property
    def origin(self):
        """The value for DIGIKEY_API_ORIGIN."""
        return f"http://127.0.0.1:{self.port}"

    @property
    def _state(self):
        return self._server.state

    def requests(self, endpoint=None):
        """Recorded requests (dicts as in GET /__standin/requests), optionally of one endpoint only."""
        with self._state.lock:
            return [dict(r) for r in self._state.requests if endpoint in (None, r["endpoint"])]

    def reset(self):
        with self._state.lock:
            self._state.reset()

    def hold(self, keyword):
        """Keyword searches for exactly `keyword` are recorded but not answered until release(keyword)."""
        with self._state.lock:
            self._state.holds.setdefault(keyword, threading.Event())

    def release(self, keyword):
        with self._state.lock:
            held = self._state.holds.pop(keyword, None)
        if held is not None:
            held.set()

    def wait_for_search(self, keyword, count=1, timeout=30.0):
        """Waits until `count` keyword searches for `keyword` have arrived; returns how many did."""
        deadline = time.monotonic() + timeout
        while True:
            seen = sum(1 for r in self.requests("search") if _keywords(r["body"]) == keyword)
            if seen >= count or time.monotonic() > deadline:
                return seen
            time.sleep(0.02)

    def set_fault(self, endpoint, **fault):
        """E.g. set_fault("search", status=429), set_fault("token", mode="drop", times=1)."""
        if endpoint not in ("token", "search", "details", "substitutions"):
            raise ValueError("endpoint must be token, search, details or substitutions")
        fault = _normalize_fault(fault)
        with self._state.lock:
            if fault is None:
                self._state.faults.pop(endpoint, None)
            else:
                self._state.faults[endpoint] = fault

    def clear_fault(self, endpoint=None):
        with self._state.lock:
            if endpoint is None:
                self._state.faults.clear()
            else:
                self._state.faults.pop(endpoint, None)

    def set_products(self, products=None, fixture=None, count=None):
        """Serve `products` (a list) or the products of `fixture` (a name or a list); `count` fixes ProductsCount."""
        loaded = load_fixture(fixture) if fixture is not None else list(products or [])
        with self._state.lock:
            self._state.products, self._state.count = loaded, count

    def set_substitutions(self, substitutions):
        """{part number: [ProductSubstitutes entries]}: what the substitutions endpoint answers for the product
        that part number names (any of its numbers)."""
        with self._state.lock:
            self._state.substitutions = {k.lower(): v for k, v in substitutions.items()}

    def set_token(self, expires_in=600, access_token=None):
        """expires_in=None leaves the member out; access_token fixes the token handed out."""
        with self._state.lock:
            self._state.expires_in = expires_in
            self._state.fixed_token = access_token

    def set_credentials(self, client_id=None, client_secret=None):
        with self._state.lock:
            self._state.credentials = (client_id, client_secret) if client_id or client_secret else None

    def set_rate_limit(self, limit, remaining):
        """The X-RateLimit-* headers of the next product answer; later ones count remaining down by one each."""
        with self._state.lock:
            self._state.quota = (limit, remaining)

    def set_answer_currency(self, currency):
        """Answer in `currency` whatever was asked (None: in the one asked)."""
        with self._state.lock:
            self._state.answer_currency = currency

    def set_gzip(self, enabled=True):
        with self._state.lock:
            self._state.gzip = enabled


def main(argv=None):
    parser = argparse.ArgumentParser(description="DigiKey product API stand-in on 127.0.0.1")
    parser.add_argument("--port", type=int, default=0, help="0 picks a free port")
    parser.add_argument("--fixture", action="append",
                        help=f"products fixture in tests/fixtures/digikey (default {DEFAULT_FIXTURE}); may be repeated")
    parser.add_argument("--stdin-lifeline", action="store_true", help="stop when standard input reaches EOF")
    args = parser.parse_args(argv)

    standin = DigiKeyStandin(args.port, args.fixture or DEFAULT_FIXTURE).start()
    done = threading.Event()
    for sig in (signal.SIGTERM, signal.SIGINT):
        signal.signal(sig, lambda *_: done.set())
    if args.stdin_lifeline:
        def watch():
            while sys.stdin.buffer.read(4096):
                pass
            done.set()
        threading.Thread(target=watch, daemon=True).start()
    print(standin.port, flush=True)
    while not done.wait(0.5):
        pass
    standin.stop()


if __name__ == "__main__":
    main()
