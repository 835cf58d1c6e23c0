#!/usr/bin/env python3
"""Checks of the fake agent server that the Windows tests build on."""

import http.client
import json
import os
import socket
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))


class FakeAgentServerTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.state = tempfile.mkdtemp()
        script = os.path.join(HERE, "fake_agent_server.py")
        subprocess.run([sys.executable, script, "start", "--state-dir", cls.state], check=True,
                       stdout=subprocess.DEVNULL)
        with open(os.path.join(cls.state, "control.port")) as f:
            cls.control_port = int(f.read())
        cls.script = script

    @classmethod
    def tearDownClass(cls):
        subprocess.run([sys.executable, cls.script, "stop", "--state-dir", cls.state], check=True)
        cls.assertFalse(cls, os.path.exists(os.path.join(cls.state, "control.port")))

    def control(self, method, path, body=None):
        c = http.client.HTTPConnection("127.0.0.1", self.control_port, timeout=5)
        c.request(method, path, json.dumps(body) if body is not None else None)
        r = c.getresponse()
        data = r.read()
        c.close()
        self.assertEqual(r.status, 200, data)
        return json.loads(data) if data else None

    def setUp(self):
        created = self.control("POST", "/instances")
        self.ident, self.port = created["id"], created["port"]

    def tearDown(self):
        self.control("DELETE", "/instances/" + self.ident)

    def route(self, method, path, responses):
        self.control("PUT", "/instances/%s/routes" % self.ident,
                     {"method": method, "path": path, "responses": responses})

    def agent(self):
        return http.client.HTTPConnection("127.0.0.1", self.port, timeout=5)

    def test_responses_are_taken_in_order_and_the_last_repeats(self):
        self.route("GET", "/t", [{"status": 200, "body": "one"}, {"status": 201, "body": "two"}])
        c = self.agent()
        seen = []
        for _ in range(3):
            c.request("GET", "/t")
            r = c.getresponse()
            seen.append((r.status, r.read().decode()))
        self.assertEqual(seen, [(200, "one"), (201, "two"), (201, "two")])
        requests = self.control("GET", "/instances/%s/requests" % self.ident)
        # One keep-alive connection carried all three.
        self.assertEqual({r["connection"] for r in requests}, {1})

    def test_requests_are_recorded_with_body_query_and_headers(self):
        self.route("POST", "/api/x", [{"status": 202, "headers": {"X-A": "b"}}])
        c = self.agent()
        c.request("POST", "/api/x?q=1", body=b'{"k":1}', headers={"Content-Type": "application/json"})
        r = c.getresponse()
        r.read()
        self.assertEqual((r.status, r.getheader("X-A")), (202, "b"))
        c.request("GET", "/unrouted")
        r = c.getresponse()
        r.read()
        self.assertEqual(r.status, 404)
        requests = self.control("GET", "/instances/%s/requests" % self.ident)
        self.assertEqual([(q["method"], q["path"], q["query"], q["body"]) for q in requests],
                         [("POST", "/api/x", "q=1", '{"k":1}'), ("GET", "/unrouted", "", "")])
        self.assertEqual(requests[0]["headers"]["Content-Type"], "application/json")

    def test_a_route_with_a_query_matches_only_that_query(self):
        self.route("GET", "/p?a=1", [{"status": 200, "body": "with"}])
        self.route("GET", "/p", [{"status": 200, "body": "without"}])
        c = self.agent()
        bodies = []
        for path in ("/p?a=1", "/p?a=2", "/p"):
            c.request("GET", path)
            bodies.append(c.getresponse().read().decode())
        self.assertEqual(bodies, ["with", "without", "without"])

    def test_close_and_drop(self):
        self.route("GET", "/close", [{"status": 200, "body": "x", "action": "close"}])
        self.route("GET", "/drop", [{"action": "drop"}])
        c = self.agent()
        c.request("GET", "/close")
        r = c.getresponse()
        self.assertEqual((r.read(), r.getheader("Connection")), (b"x", "close"))
        c = self.agent()
        c.request("GET", "/drop")
        with self.assertRaises((http.client.RemoteDisconnected, ConnectionError)):
            c.getresponse()

    def test_hang_is_released_when_the_instance_is_deleted(self):
        self.route("GET", "/hang", [{"action": "hang"}])
        s = socket.create_connection(("127.0.0.1", self.port), timeout=5)
        s.sendall(b"GET /hang HTTP/1.1\r\nHost: x\r\n\r\n")
        s.settimeout(0.3)
        with self.assertRaises(socket.timeout):
            s.recv(1)
        self.control("DELETE", "/instances/" + self.ident)
        s.settimeout(5)
        self.assertEqual(s.recv(1), b"")
        self.ident = self.control("POST", "/instances")["id"]

    def test_refuse_then_accept_on_the_same_port(self):
        self.route("GET", "/t", [{"status": 200, "body": "ok"}])
        self.control("POST", "/instances/%s/refuse" % self.ident)
        with self.assertRaises(ConnectionRefusedError):
            socket.create_connection(("127.0.0.1", self.port), timeout=5)
        self.assertEqual(self.control("POST", "/instances/%s/accept" % self.ident)["port"], self.port)
        c = self.agent()
        c.request("GET", "/t")
        self.assertEqual(c.getresponse().read(), b"ok")

    def test_body_repeat(self):
        self.route("GET", "/big", [{"status": 200, "body": "ab", "body_repeat": 3}])
        c = self.agent()
        c.request("GET", "/big")
        self.assertEqual(c.getresponse().read(), b"ababab")

    def test_refuse_can_let_a_request_in_progress_finish(self):
        self.route("GET", "/slow", [{"status": 200, "body": "done", "delay_ms": 300}])
        c = self.agent()
        c.request("GET", "/slow")
        time.sleep(0.1)
        self.control("POST", "/instances/%s/refuse" % self.ident, {"close_connections": False})
        self.assertEqual(c.getresponse().read(), b"done")
        with self.assertRaises(ConnectionRefusedError):
            socket.create_connection(("127.0.0.1", self.port), timeout=5)

    def test_delay(self):
        self.route("GET", "/slow", [{"status": 200, "delay_ms": 300}])
        c = self.agent()
        began = time.monotonic()
        c.request("GET", "/slow")
        c.getresponse().read()
        self.assertGreaterEqual(time.monotonic() - began, 0.29)

    def test_misbehaving_agents(self):
        """Each misbehaviour that the programs under test must survive, as a client sees it."""
        self.route("GET", "/trickle", [{"status": 200, "body": "abc", "action": "trickle", "trickle_ms": 20}])
        self.route("GET", "/endless", [{"status": 200, "body": "0123456789", "action": "endless"}])
        # Whole answer, one byte at a time.
        c = self.agent()
        began = time.monotonic()
        c.request("GET", "/trickle")
        r = c.getresponse()
        self.assertEqual((r.status, r.read()), (200, b"abc"))
        self.assertGreater(time.monotonic() - began, 0.02 * 40)
        # A chunked body that does not end: far more than any answer, and still going.
        c = self.agent()
        c.request("GET", "/endless")
        r = c.getresponse()
        self.assertEqual(r.getheader("Transfer-Encoding"), "chunked")
        self.assertEqual(len(r.read(1024 * 1024)), 1024 * 1024)
        c.close()
        # An answer that announces more than it sends, and closes.
        self.route("GET", "/cut", [{"status": 200, "body": '{"Version":"7"}', "content_length": 40}])
        c = self.agent()
        c.request("GET", "/cut")
        r = c.getresponse()
        self.assertEqual(r.getheader("Content-Length"), "40")
        with self.assertRaises(http.client.IncompleteRead) as cut:
            r.read()
        self.assertEqual(cut.exception.partial, b'{"Version":"7"}')

    def test_idle_connections_are_closed(self):
        self.route("GET", "/t", [{"status": 200, "body": "ok"}])
        self.control("POST", "/instances/%s/options" % self.ident, {"idle_close_ms": 200})
        s = socket.create_connection(("127.0.0.1", self.port), timeout=5)
        s.sendall(b"GET /t HTTP/1.1\r\nHost: x\r\n\r\n")
        answer = b""
        while not answer.endswith(b"ok"):
            answer += s.recv(4096)
        began = time.monotonic()
        self.assertEqual(s.recv(1), b"")
        self.assertGreaterEqual(time.monotonic() - began, 0.15)

    def test_stalled_accepts_leave_a_connect_pending_until_accepted_again(self):
        self.route("GET", "/t", [{"status": 200, "body": "ok"}])
        self.control("POST", "/instances/%s/stall" % self.ident)
        with self.assertRaises(socket.timeout):
            socket.create_connection(("127.0.0.1", self.port), timeout=0.5)
        self.control("POST", "/instances/%s/accept" % self.ident)
        c = self.agent()
        c.request("GET", "/t")
        self.assertEqual(c.getresponse().read(), b"ok")


if __name__ == "__main__":
    unittest.main()
