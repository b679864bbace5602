"""Throw-away certificate authorities for the release tests, made with openssl
in a folder of their own: a root, code-signing certificates it issues (for a
key in a file or for a request made on a token), and a time-stamp authority
answering RFC 3161 requests on loopback, honestly or as a faulty one does.
"""
import hashlib
import http.server
import os
import subprocess
import tempfile
import threading
import time
from pathlib import Path

LEAF = """[leaf]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
"""


def leaf_extensions(usage, extra=""):
    """The extensions of a signer's certificate whose extended key usage is `usage` (none when None), and the
    lines `extra`."""
    return LEAF + (f"extendedKeyUsage = {usage}\n" if usage else "") + extra


CODE_SIGNING = leaf_extensions("codeSigning")
# openssl ca, which alone sets a certificate's dates: the request's name as it is, any serial number.
DATED_ISSUING = """[ca]
default_ca = issuing

[issuing]
database = {folder}/index.txt
new_certs_dir = {folder}
serial = {folder}/serial
default_md = sha256
policy = any_name
preserve = yes
unique_subject = no

[any_name]
countryName = optional
organizationName = optional
commonName = optional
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


def openssl(*arguments, clock=None, **options):
    """openssl with `arguments`; with its clock stopped at the Unix time `clock` (under faketime) when given: a
    clock that ran on from there would stamp a second later on a busy machine."""
    at_clock = []
    if clock is not None:
        at_clock = ["faketime", "-f", time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime(clock))]
        # faketime reads the time it is given in the local time zone.
        options["env"] = dict(options.get("env") or os.environ, TZ="UTC")
    return subprocess.run([*at_clock, "openssl", *map(str, arguments)], check=True, capture_output=True, timeout=60,
                          **options)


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

    def issue(self, request, name, extensions=CODE_SIGNING, section="leaf", valid=None):
        """The certificate for a PEM request, issued for code signing, as name.pem: valid for two days from
        now, or over `valid`, a (first, last) pair of ASN.1 times such as "20190101000000Z"."""
        config = self.folder / f"{name}.cnf"
        config.write_text(extensions)
        certificate = self.folder / f"{name}.pem"
        if valid:
            issuing = self.folder / "issuing"
            issuing.mkdir(exist_ok=True)
            (issuing / "index.txt").touch()
            (issuing / "serial").write_text("01\n")
            (issuing / "issuing.cnf").write_text(DATED_ISSUING.format(folder=issuing))
            openssl("ca", "-batch", "-notext", "-config", issuing / "issuing.cnf", "-in", request, "-out", certificate,
                    "-cert", self.certificate, "-keyfile", self.key, "-rand_serial", "-startdate", valid[0],
                    "-enddate", valid[1], "-extfile", config, "-extensions", section)
            return certificate
        openssl("x509", "-req", "-in", request, "-CA", self.certificate, "-CAkey", self.key, "-set_serial",
                str(int(hashlib.sha256(name.encode()).hexdigest()[:12], 16)), "-out", certificate, "-days", "2",
                "-extfile", config, "-extensions", section)
        return certificate

    def code_signer(self, name, subject, password=None, usage="codeSigning", valid=None, key_type="rsa:2048",
                    extensions=""):
        """A key in a file of `key_type` (openssl req's -newkey, encrypted with `password` if given) and its
        certificate, for the extended key usage `usage` (none when None) and with the extension lines
        `extensions`, valid as `issue` says."""
        key = self.folder / f"{name}.key"
        request = self.folder / f"{name}.csr"
        protection = ["-passout", f"pass:{password}"] if password else ["-nodes"]
        openssl("req", "-new", "-utf8", "-newkey", key_type, *protection, "-keyout", key, "-out", request,
                "-subj", subject)
        return self.issue(request, name, leaf_extensions(usage, extensions), valid=valid), key


# The DER of the SHA-256 algorithm's identifier and of the OCTET STRING of a SHA-256 digest that follows it
# in a time-stamp request's message imprint.
SHA256_OID = bytes.fromhex("0609608648016503040201")
SHA256_DIGEST = bytes.fromhex("0420")


def with_bit_flipped(data, at):
    changed = bytearray(data)
    changed[at] ^= 1
    return bytes(changed)


def for_other_bytes(query):
    """A time-stamp request for a SHA-256 digest one bit away from the one asked for."""
    return with_bit_flipped(query, query.index(SHA256_DIGEST, query.index(SHA256_OID)) + len(SHA256_DIGEST))


def der(tag, content):
    """A DER element of one-byte tag `tag` holding `content`."""
    size = len(content)
    length = bytes([size]) if size < 0x80 else bytes([0x80 | (size.bit_length() + 7) // 8]) + size.to_bytes(
        (size.bit_length() + 7) // 8, "big")
    return bytes([tag]) + length + content


def with_damaged_signature(reply):
    """The reply with one bit of the authority's signature flipped: the token's signer info, which carries no
    unsigned attributes, ends the reply with the signature value."""
    return with_bit_flipped(reply, len(reply) - 16)


# An authority that stamps digests of every strength and signs with SHA-1, as old ones did.
WEAK_DIGESTS = {"signer_digest = sha256": "signer_digest = sha1",
                "digests = sha256, sha384, sha512": "digests = md5, sha1, sha256, sha384, sha512"}


class TimeStampServer:
    """An RFC 3161 time-stamp authority issued by `authority`, answering with `openssl ts -reply` over HTTP on
    127.0.0.1 until stopped: at `url` honestly, at `at(time)` honestly with its clock at a Unix time (the
    reply made under faketime), and at `url` + the name of a fault as a faulty authority does:
    "damaged-signature" with one bit of its signature flipped, "other-bytes" for a digest other than the one
    asked for, "code-signer" signed by a certificate for code signing, which openssl ts itself would not sign
    with, "weak-digests" stamping an MD5 or SHA-1 digest when asked to and signing with SHA-1."""

    def __init__(self, authority):
        self.folder = authority.folder / "tsa"
        self.folder.mkdir(exist_ok=True)
        config = TIME_STAMPING.format(serial=self.folder / "serial")
        (self.folder / "serial").write_text("01\n")
        self.config = self.folder / "tsa.cnf"
        self.config.write_text(config)
        weak_config = config
        for strong, weak in WEAK_DIGESTS.items():
            weak_config = weak_config.replace(strong, weak)
        self.weak_config = self.folder / "tsa-weak.cnf"
        self.weak_config.write_text(weak_config)
        self.key = self.folder / "tsa.key"
        request = self.folder / "tsa.csr"
        openssl("req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", self.key, "-out", request,
                "-subj", "/CN=Tirvanta Test Time Stamps")
        self.certificate = authority.issue(request, "tsa/tsa", extensions=config, section="tsa_certificate")
        self.code_signer = authority.code_signer("tsa/code-signer", "/CN=Tirvanta Test Code Signing Time Stamps")
        self.answered = 0
        self.lock = threading.Lock()
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                query = self.rfile.read(int(self.headers.get("Content-Length", 0)))
                reply = server.answer(self.path.strip("/"), query)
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

    def at(self, time):
        """The URL of this authority with its clock at the Unix time `time`."""
        return f"{self.url}at-{int(time)}"

    def answer(self, fault, query):
        """The answer to a time-stamp request, made faulty as `fault` says; empty when there is none."""
        if fault.startswith("at-"):
            return self.reply(query, self.config, clock=int(fault[len("at-"):]))
        config = self.weak_config if fault == "weak-digests" else self.config
        reply = self.reply(for_other_bytes(query) if fault == "other-bytes" else query, config)
        if reply and fault == "damaged-signature":
            return with_damaged_signature(reply)
        if reply and fault == "code-signer":
            return self.signed_by_code_signer(reply)
        return reply

    def reply(self, query, config, clock=None):
        # openssl ts keeps its serial number in a file: one answer at a time.
        with self.lock, tempfile.TemporaryDirectory(dir=self.folder) as scratch:
            query_file, reply_file = Path(scratch) / "query.tsq", Path(scratch) / "reply.tsr"
            query_file.write_bytes(query)
            try:
                openssl("ts", "-reply", "-config", config, "-queryfile", query_file, "-signer", self.certificate,
                        "-inkey", self.key, "-out", reply_file, clock=clock)
            except subprocess.CalledProcessError:
                return b""
            self.answered += 1
            return reply_file.read_bytes()

    def signed_by_code_signer(self, reply):
        """The reply with its TSTInfo signed by the code-signing certificate in place of the authority's."""
        with tempfile.TemporaryDirectory(dir=self.folder) as scratch:
            reply_file, token, content, signed = (Path(scratch) / name for name in ("reply", "token", "tst", "signed"))
            reply_file.write_bytes(reply)
            openssl("ts", "-reply", "-in", reply_file, "-token_out", "-out", token)
            openssl("cms", "-verify", "-noverify", "-inform", "DER", "-in", token, "-binary", "-out", content)
            certificate, key = self.code_signer
            openssl("cms", "-sign", "-binary", "-nodetach", "-nosmimecap", "-md", "sha256", "-econtent_type",
                    "id-smime-ct-TSTInfo", "-in", content, "-signer", certificate, "-inkey", key, "-outform", "DER",
                    "-out", signed)
            # TimeStampResp: the status "granted" and the token.
            return der(0x30, der(0x30, der(0x02, b"\0")) + signed.read_bytes())

    def stop(self):
        self.httpd.shutdown()
        self.httpd.server_close()
        self.thread.join()
