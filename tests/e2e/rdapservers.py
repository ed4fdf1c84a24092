"""Real RDAP services for the tests: nginx (Debian's nginx-light) started by the test on
127.0.0.1 on a free port, over TLS (HTTP/2 and HTTP/1.1) with a certificate of a CA the test
makes with openssl, serving the domains' records the test writes, and stopped with the test.
Beside it, for what nginx will not do, a port that takes connections and never answers, and an
upstream that cuts its answers short. Nothing is ever sent beyond the machine.

    with Rdap(records={"shopab.shop": record("shopab.shop", ["server hold"])}) as rdap:
        ... GET rdap.url("rdap/domain/shopab.shop"), trusting rdap.authority.certificate ...

The paths nginx serves, each for the name at its end:
    rdap/domain/NAME         the record written for NAME (200), or 404 where there is none
    moved/domain/NAME        a redirect (301) to rdap/domain/NAME
    loop/domain/NAME         a redirect to a longer path, for ever
    tohttp/domain/NAME       a redirect to rdap/domain/NAME over plain http
    broken/domain/NAME       500
    any/domain/NAME          200 and a record of NAME for any name, as a wildcard would
    gzip/domain/NAME         as rdap/, compressed, so that no Content-Length tells its size
    limited/domain/NAME      as rdap/ within limits.rate (nginx's limit_req), beyond it 429
                             with a Retry-After of limits.retryafter where it is given
    cut/domain/NAME          200 whose body ends early (the connection closed mid-body)
    silent/domain/NAME       taken, and never answered
    bootstrap/dns.json       the bootstrap file written, with the caching headers asked for
The same paths over plain HTTP at httpport; the access log (requests()) gives each request's
time, connection, status and path.
"""
import http.client
import json
import os
import pwd
import shutil
import socket
import ssl
import subprocess
import threading
import time
from dataclasses import dataclass
from typing import Optional

from nsdzones import STARTING, Server, freeport

NGINX = shutil.which("nginx") or "/usr/sbin/nginx"
OPENSSL = shutil.which("openssl") or "/usr/bin/openssl"


# The bytes a second of slow/: an answer and its header (some 500 bytes) take 2 to 3 s.
SLOWBYTES = 200


def record(name: str, statuses=("active",), **fields) -> dict:
    """A domain's record as a registry's RDAP service gives it (RFC 9083 section 5.3)."""
    return {"rdapConformance": ["rdap_level_0"], "objectClassName": "domain",
            "handle": f"{name.upper()}-TEST", "ldhName": name,
            "status": list(statuses),
            "events": [{"eventAction": "registration", "eventDate": "2020-01-02T03:04:05Z"}],
            **fields}


def bootstrapfile(services) -> dict:
    """A bootstrap file as IANA's (RFC 9224): services as [([TLD, ...], [base URL, ...]), ...]."""
    return {"version": "1.0", "publication": "2024-01-01T00:00:00Z",
            "description": "RDAP bootstrap file for the tests",
            "services": [[list(tlds), list(urls)] for tlds, urls in services]}


def openssl(*args, folder: str):
    done = subprocess.run([OPENSSL, *args], cwd=folder, capture_output=True, text=True,
                          timeout=60)
    if done.returncode != 0:
        raise AssertionError(f"openssl {' '.join(args)}: {done.stderr}")


class Authority:
    """A certificate authority of the test's own, made with openssl in a folder: its
    certificate (PEM), and server certificates it issues for 127.0.0.1."""

    def __init__(self, folder: str, name: str = "ca"):
        self.folder, self.name = folder, name
        self.certificate = os.path.join(folder, f"{name}.pem")
        self.key = os.path.join(folder, f"{name}.key")
        openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                "-nodes", "-keyout", self.key, "-out", self.certificate, "-days", "2",
                "-subj", f"/CN=kestrune test authority {name}",
                "-addext", "basicConstraints=critical,CA:TRUE",
                "-addext", "keyUsage=critical,keyCertSign,cRLSign", folder=folder)

    def issue(self, name: str) -> tuple:
        """A server certificate and its key for 127.0.0.1 (and localhost): their paths."""
        key = os.path.join(self.folder, f"{name}.key")
        request = os.path.join(self.folder, f"{name}.csr")
        certificate = os.path.join(self.folder, f"{name}.pem")
        extensions = os.path.join(self.folder, f"{name}.ext")
        with open(extensions, "w") as ext:
            ext.write("subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n"
                      "keyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n")
        openssl("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                "-keyout", key, "-out", request, "-subj", "/CN=127.0.0.1", folder=self.folder)
        openssl("x509", "-req", "-in", request, "-CA", self.certificate, "-CAkey", self.key,
                "-CAcreateserial", "-out", certificate, "-days", "2", "-extfile", extensions,
                folder=self.folder)
        return certificate, key

    def store(self, folder: str) -> str:
        """A hashed directory of certificates that holds this authority's, as the system's
        /etc/ssl/certs holds the system's (openssl rehash): its path."""
        os.makedirs(folder, exist_ok=True)
        shutil.copy(self.certificate, folder)
        openssl("rehash", folder, folder=folder)
        return folder


@dataclass
class Limits:
    """nginx's limit_req on limited/: rate as nginx writes it ("1r/m": one a minute, from one
    address), burst requests beyond it, and the Retry-After its 429 carries (None for none)."""
    rate: str = "1r/m"
    burst: int = 0
    retryafter: Optional[str] = "7"


class Silent:
    """A TCP port on 127.0.0.1 that takes connections (the kernel completes them into the
    backlog) and never reads or answers, as a server that hangs. Closed by close()."""

    def __init__(self):
        self.socket = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.socket.bind(("127.0.0.1", 0))
        self.socket.listen(64)
        self.port = self.socket.getsockname()[1]

    def close(self):
        self.socket.close()


class Cutting:
    """An upstream for nginx that answers every request with a 200 whose Content-Length promises
    more than the body it sends before it closes the connection: what no real server does on
    purpose. One thread accepts; close() ends it."""

    def __init__(self, promised: int = 4096):
        self.promised = promised
        self.socket = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.socket.bind(("127.0.0.1", 0))
        self.socket.listen(16)
        self.port = self.socket.getsockname()[1]
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        while True:
            try:
                connection, _ = self.socket.accept()
            except OSError:
                return
            with connection:
                connection.settimeout(10)
                try:
                    asked = b""
                    while b"\r\n\r\n" not in asked:
                        got = connection.recv(4096)
                        if not got:
                            break
                        asked += got
                    body = json.dumps(record("cut.shop")).encode()[:40]
                    connection.sendall(b"HTTP/1.1 200 OK\r\n"
                                       b"Content-Type: application/rdap+json\r\n"
                                       b"Content-Length: " + str(self.promised).encode() +
                                       b"\r\nConnection: close\r\n\r\n" + body)
                except OSError:
                    pass

    def close(self):
        # Shutting the listening socket down wakes the accept() that the thread waits in.
        try:
            self.socket.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.socket.close()
        self.thread.join(timeout=10)
        if self.thread.is_alive():
            raise AssertionError("the cutting upstream did not end")


class Rdap(Server):
    """nginx serving RDAP for the tests. records maps a name ("shopab.shop") to its record (a
    dict, written as JSON, or the body's text as it is); bootstrap is the bootstrap file served
    (a dict, or text), with the caching directives of bootstrapcache (nginx's own, e.g.
    "expires 1h;"); limits shape limited/. The server's certificate is issued by authority,
    a new one of the test's own unless given."""
    logname = "error.log"

    def __init__(self, records: dict = None, *, bootstrap=None,
                 bootstrapcache: str = "expires 1h;", limits: Limits = None,
                 authority: Authority = None):
        super().__init__()
        folder = self.folder.name
        self.records = records or {}
        self.bootstrap, self.bootstrapcache = bootstrap, bootstrapcache
        self.limits = limits or Limits()
        self.authority = authority or Authority(folder)
        self.certificate = self.authority.issue("server")
        self.silent, self.cutting = Silent(), Cutting()
        self.port = self.httpport = None

    def url(self, path: str, *, plain: bool = False) -> str:
        """The URL of a path that nginx serves, over TLS unless plain."""
        if plain:
            return f"http://127.0.0.1:{self.httpport}/{path}"
        return f"https://127.0.0.1:{self.port}/{path}"

    def write(self, path: str, content):
        full = os.path.join(self.folder.name, "www", path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w") as out:
            out.write(content if isinstance(content, str) else json.dumps(content, indent=1))

    def locations(self) -> str:
        retryafter = ("" if self.limits.retryafter is None else
                      f"add_header Retry-After \"{self.limits.retryafter}\" always;")
        burst = f" burst={self.limits.burst}" if self.limits.burst else ""
        return f"""
        location = /ready {{ return 200 "ready\\n"; }}
        location /rdap/domain/ {{ }}
        location /moved/ {{ rewrite ^/moved/(.*)$ /rdap/$1 permanent; }}
        location /loop/ {{ rewrite ^ /loop$uri redirect; }}
        location /tohttp/ {{
            rewrite ^/tohttp/(.*)$ http://127.0.0.1:{self.httpport}/rdap/$1 redirect;
        }}
        location /broken/ {{ return 500; }}
        location /slow/domain/ {{
            limit_rate {SLOWBYTES};
            rewrite ^/slow/(.*)$ /rdap/$1 break;
        }}
        location ~ ^/any/domain/(?<asked>[^/]+)$ {{
            return 200 '{{"objectClassName": "domain", "ldhName": "$asked", "status": ["active"]}}';
        }}
        location /gzip/domain/ {{
            gzip on; gzip_types application/rdap+json; gzip_min_length 0;
            rewrite ^/gzip/(.*)$ /rdap/$1 break;
        }}
        location /limited/domain/ {{
            limit_req zone=limited{burst} nodelay;
            limit_req_status 429;
            error_page 429 @toomany;
            rewrite ^/limited/(.*)$ /rdap/$1 break;
        }}
        location @toomany {{
            {retryafter}
            return 429 '{{"errorCode": 429, "title": "Too Many Requests"}}';
        }}
        location /cut/ {{ proxy_pass http://127.0.0.1:{self.cutting.port}; }}
        location /silent/ {{
            proxy_pass http://127.0.0.1:{self.silent.port};
            proxy_read_timeout 1h; proxy_send_timeout 1h;
        }}
        location = /bootstrap/dns.json {{ {self.bootstrapcache} }}
"""

    def config(self) -> str:
        folder = self.folder.name
        certificate, key = self.certificate
        # As root nginx would hand its workers to another user, who cannot read the folder.
        user = f"user {pwd.getpwuid(os.geteuid()).pw_name};\n" if os.geteuid() == 0 else ""
        temps = "".join(f"    {kind}_temp_path {folder}/{kind};\n"
                        for kind in ("client_body", "proxy", "fastcgi", "uwsgi", "scgi"))
        return f"""{user}daemon off;
worker_processes 1;
pid {folder}/nginx.pid;
error_log {folder}/error.log info;
events {{ worker_connections 256; }}
http {{
{temps}    types {{ application/rdap+json json; }}
    default_type application/rdap+json;
    log_format rdap '$msec $connection $connection_requests $status $server_port $request_uri';
    access_log {folder}/access.log rdap;
    root {folder}/www;
    absolute_redirect off;
    server_tokens off;
    keepalive_timeout 300s;
    keepalive_requests 100000;
    limit_req_zone $binary_remote_addr zone=limited:1m rate={self.limits.rate};
    limit_req_log_level info;
    server {{
        listen 127.0.0.1:{self.port} ssl http2;
        ssl_certificate {certificate};
        ssl_certificate_key {key};
{self.locations()}
    }}
    server {{
        listen 127.0.0.1:{self.httpport};
{self.locations()}
    }}
}}
"""

    def start(self):
        for name, content in self.records.items():
            self.write(f"rdap/domain/{name}", content)
        if self.bootstrap is not None:
            self.write("bootstrap/dns.json", self.bootstrap)
        os.makedirs(os.path.join(self.folder.name, "www", "rdap", "domain"), exist_ok=True)
        try:
            return self.trystarting()
        except BaseException:
            self.stop()
            raise

    def trystarting(self):
        for _ in range(5):
            self.port, self.httpport = freeport(), freeport()
            if self.port == self.httpport:
                continue
            folder = self.folder.name
            conf = os.path.join(folder, "nginx.conf")
            with open(conf, "w") as out:
                out.write(self.config())
            self.spawn([NGINX, "-p", folder, "-e", os.path.join(folder, "error.log"), "-c", conf])
            if self.waitready():
                return self
            if "bind" not in self.log().lower():
                break
        raise AssertionError(f"nginx did not come up on 127.0.0.1:{self.port}: {self.log()}")

    def waitready(self) -> bool:
        """Waits until nginx answers /ready over TLS; False when nginx ended first. Every try
        has a short timeout of its own, and nginx's end ends the wait at once."""
        context = ssl.create_default_context(cafile=self.authority.certificate)
        deadline = time.monotonic() + STARTING
        while self.process.poll() is None:
            try:
                connection = http.client.HTTPSConnection("127.0.0.1", self.port, timeout=0.5,
                                                         context=context)
                connection.request("GET", "/ready")
                if connection.getresponse().status == 200:
                    connection.close()
                    return True
            except (OSError, http.client.HTTPException):
                pass
            if time.monotonic() > deadline:
                raise AssertionError(f"nginx never answered on 127.0.0.1:{self.port}: "
                                     f"{self.log()}")
            time.sleep(0.01)
        return False

    def requests(self, path: str = "") -> list:
        """The requests nginx has logged whose path starts with /path, in the order they
        ended: each a dict of time (seconds, nginx's clock), connection (its serial number),
        nth (the request's number on its connection), status, port and path."""
        logged = []
        try:
            with open(os.path.join(self.folder.name, "access.log")) as log:
                lines = log.read().splitlines()
        except FileNotFoundError:
            return logged
        for line in lines:
            when, connection, nth, status, port, uri = line.split(" ", 5)
            if uri.startswith("/" + path) and uri != "/ready":
                logged.append({"time": float(when), "connection": int(connection),
                               "nth": int(nth), "status": int(status), "port": int(port),
                               "path": uri})
        return logged

    def stop(self):
        super().stop()
        self.silent.close()
        self.cutting.close()

    def __enter__(self):
        return self.start()

    def __exit__(self, *_):
        self.stop()
