#!/usr/bin/env python3
"""A stand-in authentication broker for the client's tests.

Usage: stand_in_broker.py SOCKET SCENARIO_JSON

Listens on SOCKET, appends every request line it receives to the scenario's
"log" file (and a line to "<log>.ended" when a connection has ended), and answers each method with the next reply of the scenario's
list for it (the last reply repeats). A reply is one of:
  {"result": VALUE}            a JSON-RPC result
  {"error": VALUE}             a JSON-RPC error member
  {"raw": [LINES]}             these lines instead ("{id}" is the request id)
  {"silent": true}             no answer
  {"close": true}              close the connection without answering
  {"flood": N}                 N bytes without a line feed
Any reply may carry "delay_ms" to wait that long before answering, or
"until_file" to wait (at most a minute) until that file exists.
"auth.hello" answers with the scenario's "hello" result unless the methods
name it. A "ready" file is created once the socket listens.
"""
import json
import os
import socket
import sys
import threading
import time

sock_path, scenario_path = sys.argv[1], sys.argv[2]
with open(scenario_path) as f:
    scenario = json.load(f)
methods = scenario.get("methods", {})
hello = scenario.get("hello", {
    "contract": "1.7.0", "contractMin": "1.0.0", "contractMax": "1.7.0",
    "brokerVersion": "9.9.9", "peerAuthMode": "enforce"})
log_lock = threading.Lock()
counters = {}


def next_reply(method):
    replies = methods.get(method)
    if replies is None:
        if method == "auth.hello":
            return {"result": hello}
        return {"error": {"code": -32601, "message": "no such method"}}
    with log_lock:
        index = counters.get(method, 0)
        counters[method] = index + 1
    return replies[min(index, len(replies) - 1)]


def serve(conn):
    try:
        answer(conn)
    finally:
        # After every request line of the connection has been logged.
        with log_lock, open(scenario["log"] + ".ended", "ab") as ended:
            ended.write(b"x\n")


def answer(conn):
    buffered = b""
    try:
        while True:
            data = conn.recv(65536)
            if not data:
                return
            buffered += data
            while b"\n" in buffered:
                line, buffered = buffered.split(b"\n", 1)
                with log_lock, open(scenario["log"], "ab") as log:
                    log.write(line + b"\n")
                request = json.loads(line)
                reply = next_reply(request["method"])
                rid = request["id"]
                if "delay_ms" in reply:
                    time.sleep(reply["delay_ms"] / 1000.0)
                if "until_file" in reply:
                    deadline = time.monotonic() + 60
                    while not os.path.exists(reply["until_file"]) and time.monotonic() < deadline:
                        time.sleep(0.01)
                if "result" in reply:
                    out = json.dumps({"jsonrpc": "2.0", "id": rid, "result": reply["result"]}) + "\n"
                elif "error" in reply:
                    out = json.dumps({"jsonrpc": "2.0", "id": rid, "error": reply["error"]}) + "\n"
                elif "raw" in reply:
                    out = "".join(l.replace("{id}", str(rid)) + "\n" for l in reply["raw"])
                elif "flood" in reply:
                    conn.sendall(b"x" * reply["flood"])
                    continue
                elif "close" in reply:
                    conn.shutdown(socket.SHUT_RDWR)
                    conn.close()
                    return
                else:
                    continue
                conn.sendall(out.encode())
    except OSError:
        return


server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
server.bind(sock_path)
server.listen(16)
open(sock_path + ".ready", "w").close()
while True:
    conn, _ = server.accept()
    threading.Thread(target=serve, args=(conn,), daemon=True).start()
