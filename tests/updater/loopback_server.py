#!/usr/bin/env python3
"""A loopback web server for the updater tests: serves a folder over http or https on
127.0.0.1, logs every request path, and misbehaves on request for named files."""
import argparse
import http.server
import os
import ssl
import threading
import time
import urllib.parse


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--root', required=True)
    ap.add_argument('--port-file', required=True)
    ap.add_argument('--log', required=True)
    ap.add_argument('--cert')
    ap.add_argument('--key')
    ap.add_argument('--gate', action='append', default=[],
                    help='NAME=FILE: send half of NAME, then wait until FILE exists')
    ap.add_argument('--status', action='append', default=[], help='NAME=CODE: answer NAME with CODE')
    ap.add_argument('--short', action='append', default=[], help='NAME: promise 100 bytes more than sent')
    ap.add_argument('--no-length', action='append', default=[], help='NAME: send no Content-Length')
    ap.add_argument('--announce', action='append', default=[], help='NAME=SIZE: promise SIZE bytes, send the file')
    a = ap.parse_args()
    gates = dict(x.split('=', 1) for x in a.gate)
    announced = {k: int(v) for k, v in (x.split('=', 1) for x in a.announce)}
    statuses = {k: int(v) for k, v in (x.split('=', 1) for x in a.status)}
    root = os.path.realpath(a.root)
    log_lock = threading.Lock()

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = 'HTTP/1.0'

        def log_message(self, *args):
            pass

        def do_GET(self):
            with log_lock, open(a.log, 'a') as log:
                log.write(self.path + '\n')
            path = urllib.parse.unquote(urllib.parse.urlsplit(self.path).path)
            name = path.rsplit('/', 1)[-1]
            if name in statuses:
                body = b'<html>error page</html>'
                self.send_response(statuses[name])
                self.send_header('Content-Length', str(len(body)))
                self.end_headers()
                self.wfile.write(body)
                return
            full = os.path.realpath(os.path.join(root, path.lstrip('/')))
            if not full.startswith(root + os.sep) or not os.path.isfile(full):
                self.send_error(404)
                return
            with open(full, 'rb') as f:
                data = f.read()
            self.send_response(200)
            if name in announced:
                self.send_header('Content-Length', str(announced[name]))
            elif name not in a.no_length:
                self.send_header('Content-Length', str(len(data) + (100 if name in a.short else 0)))
            self.end_headers()
            try:
                if name in gates:
                    half = len(data) // 2
                    self.wfile.write(data[:half])
                    self.wfile.flush()
                    deadline = time.time() + 60
                    while not os.path.exists(gates[name]) and time.time() < deadline:
                        time.sleep(0.01)
                    self.wfile.write(data[half:])
                else:
                    self.wfile.write(data)
            except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
                pass

    server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), Handler)
    server.daemon_threads = True
    if a.cert:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(a.cert, a.key)
        server.socket = ctx.wrap_socket(server.socket, server_side=True)

    # Ends with the test process that started it, even when that one crashed.
    parent = os.getppid()

    def watch():
        while os.getppid() == parent:
            time.sleep(0.5)
        os._exit(0)
    threading.Thread(target=watch, daemon=True).start()

    tmp = a.port_file + '.tmp'
    with open(tmp, 'w') as f:
        f.write(str(server.server_address[1]))
    os.rename(tmp, a.port_file)
    server.serve_forever()


if __name__ == '__main__':
    main()
