#!/usr/bin/env python3
"""An OpenAI-format chat server on 127.0.0.1 for the long replies recipe (Python 3, standard
library only).

Every POST to .../chat/completions answers the last user message: a message that holds
"reply:NAME" gets the reply NAME from REPLIES below, any other message a short "OK.". A request
with "stream": true gets the reply as server-sent events of --piece characters each (4,000 by
default), --pause-ms apart; otherwise one JSON completion.

GET /_recipe/status tells what the server has done, as JSON:
  {"started": n, "finished": n, "last": "NAME", "requests": n}
"finished" counts the streams whose last event ("data: [DONE]") was written and flushed, so a
driver waits for a reply to end by polling it, never by sleeping.

Usage: long_replies_server.py --port-file FILE [--piece 4000] [--pause-ms 5] [--log FILE]
       long_replies_server.py --dump NAME   (prints a reply, to check its length or shape)
"""

import argparse
import http.server
import json
import re
import socketserver
import sys
import threading
import time

NATO = ["alpha", "bravo", "charlie", "delta", "echo", "foxtrot", "golf", "hotel", "india",
        "juliett", "kilo", "lima", "mike", "november", "oscar", "papa", "quebec", "romeo",
        "sierra", "tango", "uniform", "victor", "whiskey", "xray", "yankee", "zulu"]


def code_block_30k():
    # 600 lines like: int value_0457 = compute(457, "papa"); // row 0457
    lines = [f'int value_{i:04d} = compute({i}, "{NATO[i % 26]}"); // row {i:04d}'
             for i in range(600)]
    return "```cpp\n" + "\n".join(lines) + "\n```"


def reply_code():
    return "Before the code.\n\n" + code_block_30k() + "\n\nAfter the code."


def table_20k():
    # A header, its rule and 399 rows of 4 columns: 20,124 characters with the line breaks.
    head = "| row | name | value | note |\n|-----|------|-------|------|\n"
    target = 20124
    rows = []
    for i in range(399):
        rows.append(f"| r{i:03d} | {NATO[i % 26]} | {i * 37 % 1000:04d} | ")
    fixed = len(head) + sum(len(r) + len("|\n") for r in rows)
    pad = target - fixed  # characters of the note column, spread over the rows
    out = [head]
    for i, r in enumerate(rows):
        n = pad // 399 + (1 if i < pad % 399 else 0)
        note = ("note" + "x" * n)[:n] if n > 0 else ""
        out.append(r + note + "|\n")
    text = "".join(out).rstrip("\n")
    return text


def reply_table():
    return "A table:\n\n" + table_20k() + "\n\nAfter the table."


def one_line(length):
    words = []
    size = 0
    i = 0
    while size < length:
        w = f"{NATO[i % 26]}{i}"
        words.append(w)
        size += len(w) + 1
        i += 1
    return " ".join(words)[:length]


def prose(length, tag="p"):
    sentences = [
        "The night sky over the valley was clear, and every star seemed close enough to touch.",
        "She pointed at the brightest one and said its name twice, as her mother had taught her.",
        "Down by the mill the river ran on, slow and dark, carrying leaves from the far hills.",
        "Nobody on the road that evening noticed the lantern burning in the upper window.",
    ]
    out = []
    size = 0
    n = 0
    while size < length:
        para = f"[{tag} {n:04d}] " + " ".join(sentences[(n + k) % 4] for k in range(4))
        out.append(para)
        size += len(para) + 2
        n += 1
    return "\n\n".join(out)[:length]


def lines_1mb():
    out = []
    size = 0
    n = 0
    while size < 1024 * 1024:
        line = f'Line {n} {{"k":{n}}}'
        out.append(line)
        size += len(line) + 1
        n += 1
    return "\n".join(out)


def lazy_list(items):
    # Numbered "1." on every item, as Markdown allows, an indented code block in each item.
    out = []
    for i in range(1, items + 1):
        out.append(f"1. Item {i}: the step called {NATO[i % 26]} {i}, with its code:\n\n"
                   f"       let step_{i:03d} = run({i});\n"
                   f"       check(step_{i:03d}, \"{NATO[(i * 7) % 26]}\");\n")
    return "\n".join(out)


def details_1mb():
    body = prose(1024 * 1024, "d")
    return "Intro.\n\n<details><summary>The long part</summary>\n\n" + body + \
        "\n\n</details>\n\nAfter details."


def think_1mb():
    body = prose(1024 * 1024, "t")
    return "<think>\n" + body + "\n</think>\n\nAfter thinking: the answer is forty-two."


REPLIES = {
    "code30k": reply_code,
    "table20k": reply_table,
    "line30k": lambda: one_line(30000),
    "short": lambda: "A short reply.",
    "prose7k_a": lambda: prose(7000, "a"),
    "prose7k_b": lambda: prose(7000, "b"),
    "prose40k": lambda: prose(40000, "p"),
    "lines1mb": lines_1mb,
    "lazylist": lambda: lazy_list(200),
    "lazylist_long": lambda: lazy_list(400),
    "details1mb": details_1mb,
    "think1mb": think_1mb,
}

_cache = {}


def reply_text(name):
    if name not in _cache:
        _cache[name] = REPLIES[name]()
    return _cache[name]


class State:
    lock = threading.Lock()
    started = 0
    finished = 0
    requests = 0
    last = ""


def last_user_text(body):
    messages = body.get("messages") or []
    for m in reversed(messages):
        if m.get("role") == "user":
            c = m.get("content")
            if isinstance(c, list):
                return " ".join(p.get("text", "") for p in c if isinstance(p, dict))
            return c if isinstance(c, str) else ""
    return ""


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    args = None
    log_file = None

    def log_message(self, fmt, *a):
        if Handler.log_file:
            Handler.log_file.write("%s %s\n" % (time.strftime("%H:%M:%S"), fmt % a))
            Handler.log_file.flush()

    def send_json(self, obj, code=200):
        data = json.dumps(obj).encode()
        self.send_response(code)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        if self.path.startswith("/_recipe/status"):
            with State.lock:
                self.send_json({"started": State.started, "finished": State.finished,
                                "last": State.last, "requests": State.requests})
            return
        if self.path.rstrip("/").endswith("/models"):
            self.send_json({"object": "list", "data": [{"id": "m", "object": "model"}]})
            return
        self.send_json({"error": {"message": "not found"}}, 404)

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        raw = self.rfile.read(length) if length else b""
        with State.lock:
            State.requests += 1
        try:
            body = json.loads(raw or b"{}")
        except ValueError:
            body = {}
        if not self.path.rstrip("/").endswith("/chat/completions"):
            self.send_json({"error": {"message": "not found"}}, 404)
            return
        asked = last_user_text(body)
        match = re.search(r"reply:([A-Za-z0-9_]+)", asked)
        name = match.group(1) if match and match.group(1) in REPLIES else ""
        text = reply_text(name) if name else "OK."
        self.log_message("reply %s (%d characters) stream=%s", name or "-", len(text),
                         bool(body.get("stream")))
        if not body.get("stream"):
            self.send_json({"id": "c1", "object": "chat.completion", "model": "m",
                            "choices": [{"index": 0, "finish_reason": "stop",
                                         "message": {"role": "assistant", "content": text}}]})
            return
        with State.lock:
            State.started += 1
            State.last = name
        self.send_response(200)
        self.send_header("Content-Type", "text/event-stream")
        self.send_header("Cache-Control", "no-cache")
        self.send_header("Connection", "close")
        self.end_headers()
        piece = Handler.args.piece
        pause = Handler.args.pause_ms / 1000.0
        try:
            for at in range(0, len(text), piece):
                event = {"id": "c1", "object": "chat.completion.chunk", "model": "m",
                         "choices": [{"index": 0, "delta": {"content": text[at:at + piece]},
                                      "finish_reason": None}]}
                self.wfile.write(b"data: " + json.dumps(event).encode() + b"\n\n")
                self.wfile.flush()
                if pause:
                    time.sleep(pause)
            done = {"id": "c1", "object": "chat.completion.chunk", "model": "m",
                    "choices": [{"index": 0, "delta": {}, "finish_reason": "stop"}]}
            self.wfile.write(b"data: " + json.dumps(done).encode() + b"\n\n")
            self.wfile.write(b"data: [DONE]\n\n")
            self.wfile.flush()
        finally:
            self.close_connection = True
            with State.lock:
                State.finished += 1


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port-file")
    parser.add_argument("--piece", type=int, default=4000)
    parser.add_argument("--pause-ms", type=int, default=5)
    parser.add_argument("--log")
    parser.add_argument("--dump")
    args = parser.parse_args()
    if args.dump:
        text = reply_text(args.dump)
        sys.stdout.write(text)
        return
    Handler.args = args
    if args.log:
        Handler.log_file = open(args.log, "a", encoding="utf-8")
    server = Server(("127.0.0.1", 0), Handler)
    port = server.server_address[1]
    if args.port_file:
        with open(args.port_file + ".tmp", "w") as f:
            f.write(str(port))
        import os
        os.replace(args.port_file + ".tmp", args.port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
