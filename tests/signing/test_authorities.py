"""Throw-away certificate authorities for the release tests, made with openssl
in a folder of their own: a root, code-signing certificates it issues (for a
key in a file or for a request made on a token), and a time-stamp authority
answering RFC 3161 requests on loopback.
"""
import hashlib
import http.server
import subprocess
import tempfile
import threading
from pathlib import Path

CODE_SIGNING = """[leaf]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
"""
TIME_STAMPING = """[tsa_certificate]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = critical, timeStamping
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid

[tsa]
default_tsa = answers

[answers]
serial = {serial}
signer_digest = sha256
default_policy = 1.3.6.1.4.1.99999.1
digests = sha256, sha384, sha512
accuracy = secs:1
ess_cert_id_alg = sha256
ess_cert_id_chain = no
ordering = no
tsa_name = yes
"""


def openssl(*arguments, **options):
    return subprocess.run(["openssl", *map(str, arguments)], check=True, capture_output=True, timeout=60, **options)


class Authority:
    """A root in `folder` (root.pem, root.key) that issues certificates valid for two days."""

    def __init__(self, folder, name):
        self.folder = Path(folder)
        self.folder.mkdir(parents=True, exist_ok=True)
        self.certificate = self.folder / f"{name}.pem"
        self.key = self.folder / f"{name}.key"
        openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", self.key, "-out", self.certificate,
                "-days", "2", "-subj", f"/CN=Tirvanta Test {name}",
                "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign")

    def issue(self, request, name, extensions=CODE_SIGNING, section="leaf"):
        """The certificate for a PEM request, issued for code signing, as name.pem."""
        config = self.folder / f"{name}.cnf"
        config.write_text(extensions)
        certificate = self.folder / f"{name}.pem"
        openssl("x509", "-req", "-in", request, "-CA", self.certificate, "-CAkey", self.key, "-set_serial",
                str(int(hashlib.sha256(name.encode()).hexdigest()[:12], 16)), "-out", certificate, "-days", "2", "-extfile", config,
                "-extensions", section)
        return certificate

    def code_signer(self, name, subject, password=None):
        """A key in a file (encrypted with `password` if given) and its code-signing certificate."""
        key = self.folder / f"{name}.key"
        request = self.folder / f"{name}.csr"
        protection = ["-passout", f"pass:{password}"] if password else ["-nodes"]
        openssl("req", "-new", "-newkey", "rsa:2048", *protection, "-keyout", key, "-out", request, "-subj", subject)
        return self.issue(request, name), key


class TimeStampServer:
    """An RFC 3161 time-stamp authority issued by `authority`, answering with `openssl ts -reply` over HTTP on
    127.0.0.1 until stopped."""

    def __init__(self, authority):
        self.folder = authority.folder / "tsa"
        self.folder.mkdir(exist_ok=True)
        config = TIME_STAMPING.format(serial=self.folder / "serial")
        (self.folder / "serial").write_text("01\n")
        self.config = self.folder / "tsa.cnf"
        self.config.write_text(config)
        self.key = self.folder / "tsa.key"
        request = self.folder / "tsa.csr"
        openssl("req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", self.key, "-out", request,
                "-subj", "/CN=Tirvanta Test Time Stamps")
        self.certificate = authority.issue(request, "tsa/tsa", extensions=config, section="tsa_certificate")
        self.answered = 0
        self.lock = threading.Lock()
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                query = self.rfile.read(int(self.headers.get("Content-Length", 0)))
                reply = server.reply(query)
                self.send_response(200 if reply else 500)
                self.send_header("Content-Type", "application/timestamp-reply")
                self.send_header("Content-Length", str(len(reply)))
                self.end_headers()
                self.wfile.write(reply)

            def log_message(self, *arguments):
                pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = f"http://127.0.0.1:{self.httpd.server_address[1]}/"
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def reply(self, query):
        # openssl ts keeps its serial number in a file: one answer at a time.
        with self.lock, tempfile.TemporaryDirectory(dir=self.folder) as scratch:
            query_file, reply_file = Path(scratch) / "query.tsq", Path(scratch) / "reply.tsr"
            query_file.write_bytes(query)
            try:
                openssl("ts", "-reply", "-config", self.config, "-queryfile", query_file, "-signer", self.certificate,
                        "-inkey", self.key, "-out", reply_file)
            except subprocess.CalledProcessError:
                return b""
            self.answered += 1
            return reply_file.read_bytes()

    def stop(self):
        self.httpd.shutdown()
        self.httpd.server_close()
        self.thread.join()
