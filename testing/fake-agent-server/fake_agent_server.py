#!/usr/bin/env python3
"""A scriptable stand-in for the agent's local web server, for tests.

One control daemon serves a whole test run; every test asks it for a fake agent
instance of its own (its own port on 127.0.0.1), tells the instance what to answer,
and reads back every request the instance received. Windows tests under Wine reach
it over loopback, so it needs no process plumbing between Wine and Linux.

usage:
  fake_agent_server.py serve --port-file F [--idle-minutes N]   run in the foreground
  fake_agent_server.py start --state-dir D                      start in the background
  fake_agent_server.py stop --state-dir D                       stop what start started
"""

import argparse
import http.server
import json
import os
import signal
import socket
import socketserver
import subprocess
import sys
import threading
import time
import urllib.parse

# Bodies beyond this are refused rather than buffered: a test never needs more.
MAX_BODY = 16 * 1024 * 1024
# "trickle": the whole answer one byte at a time, trickle_ms apart; "endless": a chunked
# body that repeats the body for ever. Both stop when the client goes, when the instance is
# deleted, or after SLOW_ANSWER_LIMIT seconds at the latest. (A response's "content_length",
# heeded by "respond" and "close", announces another length than the body's own; the
# connection then closes after the body.)
ACTIONS = ("respond", "hang", "drop", "close", "trickle", "endless")
SLOW_ANSWER_LIMIT = 60.0


class Route:
    def __init__(self, responses):
        self.responses = responses
        self.next = 0

    def take(self):
        response = self.responses[min(self.next, len(self.responses) - 1)]
        self.next += 1
        return response


def check_responses(responses):
    if not isinstance(responses, list) or not responses:
        raise ValueError("responses must be a non-empty list")
    checked = []
    for r in responses:
        if not isinstance(r, dict):
            raise ValueError("each response must be an object")
        action = r.get("action", "respond")
        if action not in ACTIONS:
            raise ValueError("unknown action %r" % action)
        headers = r.get("headers", {})
        if not isinstance(headers, dict):
            raise ValueError("headers must be an object")
        checked.append({
            "status": int(r.get("status", 200)),
            "body": str(r.get("body", "")),
            "headers": {str(k): str(v) for k, v in headers.items()},
            "delay_ms": int(r.get("delay_ms", 0)),
            "action": action,
            "body_repeat": max(1, int(r.get("body_repeat", 1))),
            "trickle_ms": max(1, int(r.get("trickle_ms", 100))),
            "content_length": int(r.get("content_length", -1)),
        })
    return checked


class AgentHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "FakeAgent/1"

    def log_message(self, fmt, *args):
        pass

    def setup(self):
        # An agent that closes a kept connection after it has been idle this long.
        self.timeout = self.server.instance.idle_close_seconds()
        super().setup()
        self.instance = self.server.instance
        self.connection_number = self.instance.register_connection(self.connection)

    def finish(self):
        try:
            super().finish()
        finally:
            self.instance.forget_connection(self.connection)

    def handle_any(self):
        length = int(self.headers.get("Content-Length") or 0)
        if length < 0 or length > MAX_BODY:
            self.send_error(413)
            self.close_connection = True
            return
        body = self.rfile.read(length) if length else b""
        url = urllib.parse.urlsplit(self.path)
        self.instance.record({
            "method": self.command,
            "path": url.path,
            "query": url.query,
            "headers": {k: v for k, v in self.headers.items()},
            "body": body.decode("utf-8", errors="replace"),
            "time_ms": self.instance.elapsed_ms(),
            "connection": self.connection_number,
        })
        response = self.instance.response_for(self.command, url.path, url.query)
        if response is None:
            response = {"status": 404, "body": "", "headers": {}, "delay_ms": 0, "action": "respond"}
        if response["delay_ms"] > 0:
            if self.instance.stopped.wait(response["delay_ms"] / 1000.0):
                self.close_connection = True
                return
        action = response["action"]
        if action == "hang":
            self.instance.stopped.wait()
            self.close_connection = True
            return
        if action == "drop":
            self.close_connection = True
            try:
                self.connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            return
        if action == "trickle":
            self.close_connection = True
            return self.trickle(response)
        if action == "endless":
            self.close_connection = True
            return self.endless(response)
        body = response["body"].encode("utf-8")
        repeat = response.get("body_repeat", 1)
        length = len(body) * repeat
        announced = response.get("content_length", -1)
        self.send_response(response["status"])
        for name, value in response["headers"].items():
            self.send_header(name, value)
        self.send_header("Content-Length", str(announced if announced >= 0 else length))
        if announced >= 0 and announced != length:
            # An answer cut short (or overlong): the connection ends after the body.
            self.close_connection = True
        if action == "close":
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()
        if self.command != "HEAD":
            # Written piece by piece: a large answer is never held whole.
            try:
                for _ in range(repeat):
                    self.wfile.write(body)
            except OSError:
                self.close_connection = True

    def slow_answer_ended(self, started):
        return self.instance.stopped.is_set() or time.monotonic() - started > SLOW_ANSWER_LIMIT

    def trickle(self, response):
        body = response["body"].encode("utf-8") * response.get("body_repeat", 1)
        lines = ["HTTP/1.1 %d %s" % (response["status"], self.responses.get(response["status"], ("",))[0])]
        lines += ["%s: %s" % item for item in response["headers"].items()]
        lines += ["Content-Length: %d" % len(body), "Connection: close", "", ""]
        started = time.monotonic()
        try:
            for byte in "\r\n".join(lines).encode("latin-1") + body:
                if self.instance.stopped.wait(response["trickle_ms"] / 1000.0) or self.slow_answer_ended(started):
                    return
                self.wfile.write(bytes([byte]))
                self.wfile.flush()
        except OSError:
            pass

    def endless(self, response):
        chunk = response["body"].encode("utf-8") or b" "
        framed = b"%x\r\n%s\r\n" % (len(chunk), chunk)
        started = time.monotonic()
        try:
            self.send_response(response["status"])
            for name, value in response["headers"].items():
                self.send_header(name, value)
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            while not self.slow_answer_ended(started):
                self.wfile.write(framed)
        except OSError:
            pass

    do_GET = do_POST = do_PUT = do_DELETE = do_PATCH = do_HEAD = do_OPTIONS = handle_any


class InstanceServer(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, address, instance):
        self.instance = instance
        super().__init__(address, AgentHandler)


class Instance:
    def __init__(self, ident):
        self.ident = ident
        self.lock = threading.Lock()
        self.routes = {}
        self.requests = []
        self.connections = {}
        self.connection_count = 0
        self.started = time.monotonic()
        self.stopped = threading.Event()
        self.server = None
        self.port = 0
        self.idle_close_ms = 0
        # While accepts stall: the listening socket that never accepts, and the
        # connections that fill its queue.
        self.stalled = []
        self.listen()

    def idle_close_seconds(self):
        with self.lock:
            return self.idle_close_ms / 1000.0 if self.idle_close_ms else None

    def set_options(self, options):
        with self.lock:
            self.idle_close_ms = max(0, int(options.get("idle_close_ms", self.idle_close_ms)))

    def stall(self):
        """Listens on the port without ever accepting, with a full accept queue: a new
        connection's handshake is not answered, so its connect neither succeeds nor fails."""
        self.refuse()
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind(("127.0.0.1", self.port))
        listener.listen(0)
        stalled = [listener]
        for _ in range(3):
            filler = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            filler.setblocking(False)
            filler.connect_ex(("127.0.0.1", self.port))
            stalled.append(filler)
        time.sleep(0.2)
        with self.lock:
            self.stalled = stalled

    def end_stall(self):
        with self.lock:
            stalled, self.stalled = self.stalled, []
        for s in stalled:
            s.close()

    def listen(self):
        server = InstanceServer(("127.0.0.1", self.port), self)
        self.port = server.server_address[1]
        self.server = server
        threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.05},
                         daemon=True).start()

    def refuse(self, close_connections=True):
        with self.lock:
            server, self.server = self.server, None
        if server is not None:
            server.shutdown()
            server.server_close()
        # An agent that is down has no open connections either, unless a test wants a
        # request in progress to finish (its next connection is then the refused one).
        if close_connections:
            self.close_connections()

    def accept(self):
        self.end_stall()
        with self.lock:
            listening = self.server is not None
        if not listening:
            self.listen()

    def stop(self):
        self.stopped.set()
        self.refuse()
        self.end_stall()

    def close_connections(self):
        with self.lock:
            open_connections = list(self.connections)
        for c in open_connections:
            try:
                c.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def register_connection(self, connection):
        with self.lock:
            self.connection_count += 1
            self.connections[connection] = self.connection_count
            return self.connection_count

    def forget_connection(self, connection):
        with self.lock:
            self.connections.pop(connection, None)

    def elapsed_ms(self):
        return int((time.monotonic() - self.started) * 1000)

    def record(self, request):
        with self.lock:
            self.requests.append(request)

    def set_route(self, method, path, responses):
        with self.lock:
            self.routes[(method.upper(), path)] = Route(responses)

    def response_for(self, method, path, query):
        with self.lock:
            route = None
            if query:
                route = self.routes.get((method, path + "?" + query))
            if route is None:
                route = self.routes.get((method, path))
            return route.take() if route else None


class Control:
    def __init__(self):
        self.lock = threading.Lock()
        self.instances = {}
        self.next_id = 0
        self.last_request = time.monotonic()

    def create(self):
        with self.lock:
            self.next_id += 1
            ident = str(self.next_id)
        instance = Instance(ident)
        with self.lock:
            self.instances[ident] = instance
        return instance

    def find(self, ident):
        with self.lock:
            return self.instances.get(ident)

    def delete(self, ident):
        with self.lock:
            instance = self.instances.pop(ident, None)
        if instance:
            instance.stop()
        return instance is not None


class ControlHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):
        pass

    def reply(self, status, value=None):
        payload = json.dumps(value).encode("utf-8") if value is not None else b""
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(payload)))
        self.end_headers()
        self.wfile.write(payload)

    def body(self):
        length = int(self.headers.get("Content-Length") or 0)
        if length < 0 or length > MAX_BODY:
            raise ValueError("body too large")
        return json.loads(self.rfile.read(length) or b"null")

    def dispatch(self):
        control = self.server.control
        control.last_request = time.monotonic()
        parts = [p for p in urllib.parse.urlsplit(self.path).path.split("/") if p]
        try:
            if parts == ["instances"] and self.command == "POST":
                instance = control.create()
                return self.reply(200, {"id": instance.ident, "port": instance.port})
            if len(parts) < 2 or parts[0] != "instances":
                return self.reply(404, {"error": "no such control path"})
            instance = control.find(parts[1])
            if instance is None:
                return self.reply(404, {"error": "no such instance"})
            verb = (self.command, parts[2] if len(parts) > 2 else "")
            if verb == ("DELETE", ""):
                control.delete(parts[1])
                return self.reply(200, {})
            if verb == ("PUT", "routes"):
                spec = self.body()
                instance.set_route(str(spec["method"]), str(spec["path"]),
                                   check_responses(spec["responses"]))
                return self.reply(200, {})
            if verb == ("GET", "requests"):
                with instance.lock:
                    return self.reply(200, list(instance.requests))
            if verb == ("POST", "refuse"):
                options = self.body() or {}
                instance.refuse(bool(options.get("close_connections", True)))
                return self.reply(200, {})
            if verb == ("POST", "stall"):
                instance.stall()
                return self.reply(200, {})
            if verb == ("POST", "options"):
                instance.set_options(self.body() or {})
                return self.reply(200, {})
            if verb == ("POST", "accept"):
                instance.accept()
                return self.reply(200, {"port": instance.port})
            return self.reply(404, {"error": "no such control verb"})
        except (ValueError, KeyError, TypeError) as e:
            return self.reply(400, {"error": str(e)})

    do_GET = do_POST = do_PUT = do_DELETE = dispatch


class ControlServer(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True

    def __init__(self, control):
        self.control = control
        super().__init__(("127.0.0.1", 0), ControlHandler)


def serve(port_file, idle_minutes):
    control = Control()
    server = ControlServer(control)
    threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.1}, daemon=True).start()
    # Written whole under a temporary name, so a reader never sees half a number.
    temporary = port_file + ".tmp"
    with open(temporary, "w") as f:
        f.write("%d\n" % server.server_address[1])
    os.replace(temporary, port_file)

    done = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: done.set())
    signal.signal(signal.SIGINT, lambda *_: done.set())
    # Stop by itself once nobody has used it for a while, so a crashed run leaves no orphan.
    while not done.wait(1.0):
        if time.monotonic() - control.last_request > idle_minutes * 60:
            break
    server.shutdown()
    for ident in list(control.instances):
        control.delete(ident)
    try:
        os.unlink(port_file)
    except OSError:
        pass


def is_ours(pid):
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            return b"fake_agent_server" in f.read()
    except OSError:
        return False


def stop(state_dir):
    pid_file = os.path.join(state_dir, "daemon.pid")
    try:
        with open(pid_file) as f:
            pid = int(f.read().strip())
    except (OSError, ValueError):
        return 0
    # The pid may have been reused since: only signal a process that is really the daemon.
    if is_ours(pid):
        os.kill(pid, signal.SIGTERM)
        for _ in range(100):
            if not is_ours(pid):
                break
            time.sleep(0.05)
    os.unlink(pid_file)
    return 0


def start(state_dir, idle_minutes):
    os.makedirs(state_dir, exist_ok=True)
    stop(state_dir)
    port_file = os.path.join(state_dir, "control.port")
    try:
        os.unlink(port_file)
    except OSError:
        pass
    log = open(os.path.join(state_dir, "daemon.log"), "ab")
    # Detached from the caller's pipes: ctest waits for its test's output to close.
    process = subprocess.Popen(
        [sys.executable, os.path.abspath(__file__), "serve", "--port-file", port_file,
         "--idle-minutes", str(idle_minutes)],
        stdin=subprocess.DEVNULL, stdout=log, stderr=log, start_new_session=True)
    with open(os.path.join(state_dir, "daemon.pid"), "w") as f:
        f.write("%d\n" % process.pid)
    for _ in range(200):
        if os.path.exists(port_file):
            with open(port_file) as f:
                print("fake agent server control port %s" % f.read().strip())
            return 0
        if process.poll() is not None:
            break
        time.sleep(0.05)
    print("fake agent server did not start (see %s)" % log.name, file=sys.stderr)
    return 1


def main():
    parser = argparse.ArgumentParser()
    sub = parser.add_subparsers(dest="command", required=True)
    p = sub.add_parser("serve")
    p.add_argument("--port-file", required=True)
    p.add_argument("--idle-minutes", type=float, default=30)
    p = sub.add_parser("start")
    p.add_argument("--state-dir", required=True)
    p.add_argument("--idle-minutes", type=float, default=30)
    p = sub.add_parser("stop")
    p.add_argument("--state-dir", required=True)
    args = parser.parse_args()
    if args.command == "serve":
        serve(args.port_file, args.idle_minutes)
        return 0
    if args.command == "start":
        return start(args.state_dir, args.idle_minutes)
    return stop(args.state_dir)


if __name__ == "__main__":
    sys.exit(main())
