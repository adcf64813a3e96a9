#!/usr/bin/env python3
"""A loopback chat-completions server in the OpenAI wire format that streams slowly: one piece
of text every PAUSE seconds, for ever (until the client closes the connection). It logs, one
line each, with the wall-clock time in nanoseconds: "start", every piece sent ("piece <n>
<text>") and the end of the connection as the client ended it ("closed"). Used by close.sh.

Usage: slow_openai_server.py PORT_FILE LOG_FILE [PAUSE_S]
It listens on 127.0.0.1 on a free port and writes the port to PORT_FILE.
"""
import http.server
import json
import select
import socketserver
import sys
import threading
import time

port_file, log_file = sys.argv[1], sys.argv[2]
pause = float(sys.argv[3]) if len(sys.argv) > 3 else 0.1
log_lock = threading.Lock()


def log(line):
    with log_lock, open(log_file, "a", encoding="utf-8") as f:
        f.write(f"{time.time_ns()} {line}\n")


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        body = json.dumps({"data": [{"id": "slow-model", "object": "model"}]}).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        self.rfile.read(length)
        self.send_response(200)
        self.send_header("Content-Type", "text/event-stream")
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        self.wfile.flush()
        log("start")
        n = 0
        sock = self.connection
        while True:
            n += 1
            text = f"word{n} "
            chunk = {"id": "c", "object": "chat.completion.chunk",
                     "choices": [{"index": 0, "delta": {"content": text}}]}
            data = f"data: {json.dumps(chunk)}\n\n".encode()
            try:
                self.wfile.write(f"{len(data):x}\r\n".encode() + data + b"\r\n")
                self.wfile.flush()
            except OSError:
                log("closed")
                return
            log(f"piece {n} {text}")
            # The client's end of the connection shows as a readable socket with no data.
            readable, _, _ = select.select([sock], [], [], pause)
            if readable:
                try:
                    if not sock.recv(1, 0):
                        log("closed")
                        return
                except OSError:
                    log("closed")
                    return


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


server = Server(("127.0.0.1", 0), Handler)
with open(port_file, "w") as f:
    f.write(str(server.server_address[1]))
server.serve_forever()
