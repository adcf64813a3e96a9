#!/usr/bin/env python3
"""A loopback MCP server over streamable HTTP (JSON answers), as a chat's configured server:
initialize hands out a session id, tools/list lists one tool, tools/call answers a text, and a
DELETE (the client's goodbye) ends the session. Requests must carry the header X-Api-Key with
the value "bench-key". It logs, one line each, with the wall-clock time in nanoseconds: every
JSON-RPC method ("rpc <method>") and every goodbye ("goodbye <session>"). Used by close.sh.

Usage: mcp_server.py PORT_FILE LOG_FILE
It listens on 127.0.0.1 on a free port and writes the port to PORT_FILE.
"""
import http.server
import itertools
import json
import socketserver
import sys
import threading
import time

port_file, log_file = sys.argv[1], sys.argv[2]
log_lock = threading.Lock()
sessions = itertools.count(1)


def log(line):
    with log_lock, open(log_file, "a", encoding="utf-8") as f:
        f.write(f"{time.time_ns()} {line}\n")


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, status, body=b"", headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        if body:
            self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
        self.wfile.flush()

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        raw = self.rfile.read(length)
        if self.headers.get("X-Api-Key") != "bench-key":
            self.answer(401, b'{"error":"unauthorized"}')
            return
        try:
            message = json.loads(raw)
        except ValueError:
            self.answer(400, b'{"error":"bad json"}')
            return
        method = message.get("method", "?")
        log(f"rpc {method}")
        if "id" not in message:  # a notification
            self.answer(202)
            return
        rid = message["id"]
        if method == "initialize":
            result = {"protocolVersion": "2025-03-26", "capabilities": {"tools": {}},
                      "serverInfo": {"name": "bench", "version": "1"}}
            session = f"bench-session-{next(sessions)}"
            body = json.dumps({"jsonrpc": "2.0", "id": rid, "result": result}).encode()
            self.answer(200, body, [("Mcp-Session-Id", session)])
            return
        if method == "tools/list":
            result = {"tools": [{"name": "lookup", "description": "Looks a word up",
                                 "inputSchema": {"type": "object",
                                                 "properties": {"word": {"type": "string"}}}}]}
        elif method == "tools/call":
            result = {"content": [{"type": "text", "text": "found"}], "isError": False}
        else:
            body = json.dumps({"jsonrpc": "2.0", "id": rid,
                               "error": {"code": -32601, "message": "Method not found"}})
            self.answer(200, body.encode())
            return
        self.answer(200, json.dumps({"jsonrpc": "2.0", "id": rid, "result": result}).encode())

    def do_DELETE(self):
        log(f"goodbye {self.headers.get('Mcp-Session-Id', '-')}")
        self.answer(200)


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


server = Server(("127.0.0.1", 0), Handler)
with open(port_file, "w") as f:
    f.write(str(server.server_address[1]))
server.serve_forever()
