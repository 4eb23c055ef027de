"""While DigiKey is slow, serve and the app keep answering everything else; identical misses share one call.

The stand-in holds a keyword's search until the test releases it, so each test knows a miss is in flight
when it acts: the order of events is checked, never a duration."""
import concurrent.futures
import unittest.mock
import json
import unittest
import urllib.parse

import harness
from digikey_standin import DigiKeyStandin
from test_app_server import App
from test_serve_api import Serve, digikey_env


def search_target(keyword, limit=5):
    return "/search?" + urllib.parse.urlencode({"keyword": keyword, "limit": limit})


class WhileAMissWaits(unittest.TestCase):
    def setUp(self):
        self.standin = DigiKeyStandin().start()
        self.addCleanup(self.standin.stop)
        self.serve = Serve(env=digikey_env(self.standin))
        self.addCleanup(self.serve.stop)
        self.pool = concurrent.futures.ThreadPoolExecutor(max_workers=12)
        self.addCleanup(self.pool.shutdown, wait=True)
        # Anything left held would keep a worker of serve (and a thread here) waiting.
        self.addCleanup(self.standin.reset)

    def test_cached_answers_and_cheap_routes_are_served_while_a_miss_waits(self):
        status, _, cached = self.serve.request("GET", search_target("lm358"))
        self.assertEqual(status, 200)

        self.standin.hold("resistor")
        pending = self.pool.submit(self.serve.request, "GET", search_target("resistor"))
        self.assertEqual(self.standin.wait_for_search("resistor"), 1)

        self.assertEqual(self.serve.request("GET", search_target("lm358")), (200, unittest.mock.ANY, cached))
        self.assertEqual(self.serve.request("OPTIONS", "/search")[0], 204)
        status, headers, page = self.serve.request("GET", "/", headers={"Accept": "text/html"})
        self.assertEqual((status, dict(headers)["Content-Type"]), (200, "text/html; charset=utf-8"))
        self.assertEqual(self.serve.call("POST", "/", {"action": "health"}), (200, unittest.mock.ANY))
        self.assertFalse(pending.done(), "the held search was answered before its release")

        self.standin.release("resistor")
        status, _, body = pending.result(timeout=60)
        self.assertEqual(status, 200)
        answer = json.loads(body)
        self.assertEqual(answer["query"], "resistor")
        self.assertGreater(answer["count"], 0)
        # Stored like any other miss: asked again, DigiKey is not.
        self.assertEqual(self.serve.request("GET", search_target("resistor"))[2], body)
        self.assertEqual(self.standin.wait_for_search("resistor", count=2, timeout=0), 1)

    def test_ten_identical_misses_make_one_call_and_get_one_answer(self):
        self.standin.hold("capacitor")
        pending = [self.pool.submit(self.serve.request, "GET", search_target("capacitor")) for _ in range(10)]
        self.assertEqual(self.standin.wait_for_search("capacitor"), 1)
        # Each request is parked once serve has read it; a cheap request answered after all ten were sent
        # and read proves they have all joined the call in flight.
        for _ in range(3):
            self.assertEqual(self.serve.request("OPTIONS", "/")[0], 204)
        self.standin.release("capacitor")

        answers = [f.result(timeout=60) for f in pending]
        self.assertEqual({status for status, _, _ in answers}, {200})
        self.assertEqual(len({body for _, _, body in answers}), 1)
        self.assertEqual(self.standin.wait_for_search("capacitor", count=2, timeout=0), 1)
        self.assertEqual(len(self.standin.requests("token")), 1)

    def test_live_health_test_waits_off_the_loop(self):
        self.standin.hold("resistor")  # the live test query
        pending = self.pool.submit(self.serve.call, "GET", "/health")
        self.assertEqual(self.standin.wait_for_search("resistor"), 1)
        status, health = self.serve.call("POST", "/", {"action": "health"})
        self.assertEqual((status, health["ok"]), (200, True))
        self.assertFalse(pending.done())
        self.standin.release("resistor")
        status, health = pending.result(timeout=60)
        self.assertEqual((status, health["api_reachable"]), (200, True))


class AppWhileTheBackendWaits(unittest.TestCase):
    def test_page_state_and_health_are_served_while_a_search_waits_on_the_backend(self):
        with DigiKeyStandin() as standin, concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
            serve = Serve(env=digikey_env(standin))
            self.addCleanup(serve.stop)
            app = App(["--no-tab", "--api", f"http://127.0.0.1:{serve.port}"])
            self.addCleanup(app.stop)

            standin.hold("inductor")
            pending = pool.submit(app.call, "POST", "/search", {"keyword": "inductor", "limit": 3})
            self.assertEqual(standin.wait_for_search("inductor"), 1)

            self.assertEqual(app.request("GET", "/")[0], 200)
            self.assertEqual(app.call("GET", "/state")[0], 200)
            self.assertEqual(app.call("GET", "/backend-health")[0], 200)
            self.assertFalse(pending.done())

            standin.release("inductor")
            status, answer = pending.result(timeout=60)
            self.assertEqual((status, answer["query"]), (200, "inductor"))
            self.assertEqual(app.call("GET", "/state")[1]["last_query"], "inductor")


if __name__ == "__main__":
    unittest.main()
