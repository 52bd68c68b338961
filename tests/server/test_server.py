"""The server (`vextrel serve`) driven over loopback with http.client and curl.

Environment: VEXTREL_CLI (the vextrel program), VEXTREL_DOCUMENTS (the program that writes the
test builders' documents into a folder), VEXTREL_CORPUS (optional real documents).
"""

import http.client
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import zipfile

CLI = os.environ.get("VEXTREL_CLI", "build/vextrel")
DOCUMENTS = os.environ.get("VEXTREL_DOCUMENTS", "build/python/vextrel_py_documents")
DOCX_MIME = "application/vnd.openxmlformats-officedocument.wordprocessingml.document"

_folder = None


def documents():
    """The builders' documents, written once: {name: bytes}."""
    global _folder
    if _folder is None:
        _folder = tempfile.mkdtemp(prefix="vextrel-server-")
        subprocess.run([DOCUMENTS, _folder], check=True)
    out = {}
    for root, _, files in os.walk(_folder):
        for f in files:
            with open(os.path.join(root, f), "rb") as fh:
                out[f] = fh.read()
    return out


def big_docx(paragraphs):
    """A Word XML package of many paragraphs (its text is well over a megabyte)."""
    import io
    body = "".join("<w:p><w:r><w:t>kiwi line %d</w:t></w:r></w:p>" % i for i in range(paragraphs))
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("[Content_Types].xml", "<Types/>")
        z.writestr("word/document.xml",
                   '<?xml version="1.0" encoding="UTF-8"?><w:document xmlns:w='
                   '"http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>'
                   + body + "</w:body></w:document>")
    return buf.getvalue()


def nested_zip(docx):
    """An archive with a document, an archive holding another, and a member of no format."""
    import io
    inner = io.BytesIO()
    with zipfile.ZipFile(inner, "w") as z:
        z.writestr("deep.docx", docx)
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as z:
        z.writestr("a.docx", docx)
        z.writestr("sub/inner.zip", inner.getvalue())
        z.writestr("junk.bin", b"\x00\x01junk")
    return out.getvalue()


class Server:
    """A server on a free loopback port, stopped by its process id."""

    def __init__(self, *args):
        self.log = tempfile.NamedTemporaryFile(prefix="vextrel-server-log-", delete=False)
        self.proc = subprocess.Popen([CLI, "serve", "--listen", "127.0.0.1:0", "--test-hooks"] + list(args),
                                     stdout=subprocess.DEVNULL, stderr=self.log)
        deadline = time.time() + 30
        self.port = None
        while time.time() < deadline and self.port is None:
            m = re.search(r"listening on http://127\.0\.0\.1:(\d+)", self.log_text())
            if m:
                self.port = int(m.group(1))
            elif self.proc.poll() is not None:
                raise RuntimeError("the server ended: " + self.log_text())
            else:
                time.sleep(0.02)
        if self.port is None:
            self.stop()
            raise RuntimeError("the server did not start")

    def log_text(self):
        with open(self.log.name, "r", errors="replace") as f:
            return f.read()

    def request(self, method, path, body=None, headers=None, timeout=60):
        c = http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)
        try:
            c.request(method, path, body=body, headers=headers or {})
            r = c.getresponse()
            return r.status, dict((k.lower(), v) for k, v in r.getheaders()), r.read()
        finally:
            c.close()

    def put(self, path, body, **headers):
        return self.request("PUT", path, body, headers)

    def stop(self, sig=signal.SIGTERM):
        if self.proc.poll() is None:
            os.kill(self.proc.pid, sig)
        try:
            rc = self.proc.wait(timeout=60)
        except subprocess.TimeoutExpired:
            os.kill(self.proc.pid, signal.SIGKILL)
            rc = self.proc.wait()
        self.log.close()
        return rc


class PeerInterface(unittest.TestCase):
    """The requests a client of the peer's server sends, and our own interface."""

    @classmethod
    def setUpClass(cls):
        cls.docs = documents()
        cls.server = Server("--jobs", "2")

    @classmethod
    def tearDownClass(cls):
        log = cls.server.log_text()
        rc = cls.server.stop()
        assert rc == 0, log

    def test_text_html_and_json_of_a_document(self):
        s, docx = self.server, self.docs["docx.bin"]
        status, headers, body = s.put("/tika", docx)
        self.assertEqual(status, 200)
        self.assertTrue(headers["content-type"].startswith("text/plain"))
        self.assertEqual(body.decode(), "kiwi in a Word XML file\n")
        self.assertEqual(s.put("/tika/text", docx)[2], body)
        for path, accept in (("/tika", "text/html"), ("/tika/html", "*/*")):
            status, headers, html = s.put(path, docx, Accept=accept)
            self.assertEqual(status, 200, path)
            self.assertTrue(headers["content-type"].startswith("text/html"))
            self.assertIn(b"<html", html)
            self.assertIn(b"kiwi in a Word XML file", html)
        status, headers, body = s.put("/tika/json", docx)
        obj = json.loads(body)
        self.assertEqual(obj["Content-Type"], DOCX_MIME)
        self.assertEqual(obj["X-TIKA:content"], "kiwi in a Word XML file\n")
        # Each format of the builders reads.
        for name in ("doc.bin", "odt.bin", "pdb.bin"):
            status, _, body = s.put("/tika", self.docs[name])
            self.assertEqual(status, 200, name)
            self.assertIn(b"kiwi", body, name)

    def test_properties_as_csv_and_json_and_the_recursive_record(self):
        s, docx = self.server, self.docs["docx.bin"]
        status, headers, body = s.put("/meta", docx, **{"Content-Disposition": 'attachment; filename="../a b.docx"'})
        self.assertEqual(status, 200)
        self.assertTrue(headers["content-type"].startswith("text/csv"))
        self.assertIn('"Content-Type","%s"' % DOCX_MIME, body.decode())
        self.assertIn('"resourceName","a b.docx"', body.decode())
        status, headers, body = s.put("/meta", docx, Accept="application/json")
        meta = json.loads(body)
        self.assertEqual(meta["Content-Type"], DOCX_MIME)
        self.assertNotIn("X-TIKA:content", meta)
        for path, marker in (("/rmeta", "<html"), ("/rmeta/text", "kiwi")):
            status, headers, body = s.put(path, docx)
            self.assertEqual(status, 200)
            records = json.loads(body)
            self.assertIsInstance(records, list)
            self.assertEqual(records[0]["Content-Type"], DOCX_MIME)
            self.assertIn(marker, records[0]["X-TIKA:content"])
            self.assertIn("kiwi", records[0]["X-TIKA:content"])
        self.assertNotIn("<html", json.loads(s.put("/rmeta/text", docx)[2])[0]["X-TIKA:content"])
        self.assertNotIn("X-TIKA:content", json.loads(s.put("/rmeta/ignore", docx)[2])[0])

    def test_detection_version_and_hello(self):
        s = self.server
        self.assertEqual(s.put("/detect/stream", self.docs["docx.bin"])[2].decode().strip(), DOCX_MIME)
        self.assertEqual(s.put("/detect/stream", self.docs["doc.bin"])[2].decode().strip(), "application/msword")
        status, _, body = s.put("/detect/stream", self.docs["clip.wav"])
        self.assertEqual((status, body.decode().strip()), (200, "application/octet-stream"))
        self.assertTrue(s.request("GET", "/version")[2].startswith(b"vextrel "))
        status, _, body = s.request("GET", "/tika")
        self.assertEqual(status, 200)
        self.assertIn(b"PUT", body)

    def test_statuses_of_documents_and_requests(self):
        s, d = self.server, self.docs
        cases = [
            ("PUT", "/tika", d["clip.wav"], {}, 422),
            ("PUT", "/tika", d["truncated.docx"], {}, 422),
            ("PUT", "/tika", d["bomb.docx"], {}, 422),
            ("PUT", "/tika", b"", {}, 422),
            ("PUT", "/tika", d["locked.pdf"], {}, 401),
            ("PUT", "/tika", d["locked.pdf"], {"Password": "wrong"}, 403),
            ("PUT", "/tika", d["encrypted.docx"], {}, 401),
            ("PUT", "/tika", d["docx.bin"], {"X-Tika-PDFextractInlineImages": "true", "X-Unknown": "1"}, 200),
            ("PUT", "/nothing", d["docx.bin"], {}, 404),
            ("GET", "/../../etc/passwd", None, {}, 404),
            ("GET", "/tika/%2e%2e/%2e%2e/etc/passwd", None, {}, 404),
            ("GET", "/tika/text", None, {}, 405),
            ("DELETE", "/meta", None, {}, 405),
            ("POST", "/v1/extract?format=pdf", d["docx.bin"], {}, 400),
            ("POST", "/v1/extract?max_length=-1", d["docx.bin"], {}, 400),
            ("POST", "/v1/extract?type=nonsense", d["docx.bin"], {}, 400),
        ]
        if os.environ.get("VEXTREL_SANITIZER") == "thread":
            # A worker forked from the threaded server starts the key derivation's thread,
            # which ThreadSanitizer cannot follow (it kills the worker).
            cases = [c for c in cases if c[2] is not d["encrypted.docx"]]
        for method, path, body, headers, want in cases:
            with self.subTest(path=path, headers=headers):
                self.assertEqual(s.request(method, path, body, headers)[0], want)
        status, _, body = s.put("/tika", d["locked.pdf"], Password="secret")
        self.assertEqual(status, 200)
        self.assertIn(b"locked text", body)
        # An error of a JSON answer is in the record, under the peer's name.
        status, _, body = s.put("/rmeta", d["truncated.docx"])
        self.assertEqual(status, 422)
        self.assertIn("X-TIKA:EXCEPTION:runtime", json.loads(body)[0])

    def test_the_record_is_the_command_lines(self):
        s, docx = self.server, self.docs["docx.bin"]
        with tempfile.NamedTemporaryFile(suffix=".docx") as f:
            f.write(docx)
            f.flush()
            cli = json.loads(subprocess.run([CLI, "--json", "-f", "html", f.name], capture_output=True,
                                            check=True).stdout)
        status, headers, body = s.request("POST", "/v1/extract?format=html", docx,
                                          {"Content-Disposition": "attachment; filename=x.docx"})
        self.assertEqual(status, 200)
        self.assertEqual(headers["content-type"], "application/json")
        record = json.loads(body)
        self.assertEqual(record["file"], "x.docx")
        del record["file"], cli["file"]
        self.assertEqual(record, cli)
        record = json.loads(s.request("POST", "/v1/extract?max_length=4", docx)[2])
        self.assertEqual(record["text"], "kiwi\n")
        status, _, body = s.request("POST", "/v1/extract", self.docs["clip.wav"])
        self.assertEqual(status, 422)
        self.assertEqual(json.loads(body)["kind"], "unknown-format")

    def test_formats_health_and_metrics(self):
        s = self.server
        formats = {f["type"]: f for f in json.loads(s.request("GET", "/v1/formats")[2])}
        self.assertEqual(formats["docx"]["mime"], DOCX_MIME)
        self.assertIn(".docx", formats["docx"]["extensions"])
        self.assertEqual(s.request("GET", "/health")[:1], (200,))
        s.put("/tika", self.docs["docx.bin"])
        s.put("/tika", self.docs["clip.wav"])
        text = s.request("GET", "/metrics")[2].decode()
        self.assertRegex(text, r'vextrel_requests_total\{route="tika",status="200"\} [1-9]')
        self.assertRegex(text, r'vextrel_failures_total\{kind="unknown-format"\} [1-9]')
        self.assertRegex(text, r'vextrel_request_duration_seconds_bucket\{le="\+Inf"\} [1-9]')
        self.assertIn("vextrel_received_bytes_total", text)

    def test_a_large_text_streams_whole(self):
        status, headers, body = self.server.put("/tika", big_docx(120000))
        self.assertEqual(status, 200)
        self.assertEqual(headers.get("transfer-encoding"), "chunked")
        lines = body.decode().split("\n")
        self.assertEqual(lines[0], "kiwi line 0")
        self.assertEqual(lines[119999], "kiwi line 119999")

    def test_embedded_documents(self):
        s = self.server
        formats = {f["type"]: f for f in json.loads(s.request("GET", "/v1/formats")[2])}
        if not formats.get("archive", {}).get("builtIn"):
            self.skipTest("archives are not built in")
        z = nested_zip(self.docs["docx.bin"])
        status, _, body = s.put("/rmeta/text", z)
        self.assertEqual(status, 200)
        records = json.loads(body)
        children = {r["X-TIKA:embedded_resource_path"]: r for r in records[1:]}
        self.assertEqual(sorted(children), ["/a.docx", "/junk.bin", "/sub/inner.zip", "/sub/inner.zip/deep.docx"])
        self.assertEqual(children["/sub/inner.zip/deep.docx"]["X-TIKA:content"], "kiwi in a Word XML file\n")
        self.assertEqual(children["/a.docx"]["Content-Type"], DOCX_MIME)
        self.assertIn("X-TIKA:EXCEPTION:runtime", children["/junk.bin"])
        # Parents come before their children.
        paths = [r.get("X-TIKA:embedded_resource_path") for r in records[1:]]
        self.assertLess(paths.index("/sub/inner.zip"), paths.index("/sub/inner.zip/deep.docx"))
        self.assertEqual(s.put("/tika", z)[2].decode().count("kiwi in a Word XML file"), 2)
        self.assertEqual(s.put("/detect/stream", z)[2].decode().strip(), "application/zip")
        # The record is the command line's, children and all.
        folder = tempfile.mkdtemp(prefix="vextrel-server-zip-")
        try:
            with open(os.path.join(folder, "x.zip"), "wb") as f:
                f.write(z)
            cli = subprocess.run([os.path.abspath(CLI), "--json", "x.zip"], cwd=folder, capture_output=True).stdout
        finally:
            shutil.rmtree(folder)
        status, _, body = s.request("POST", "/v1/extract", z, {"Content-Disposition": "attachment; filename=x.zip"})
        self.assertEqual(json.loads(body), json.loads(cli))
        self.assertEqual(len(json.loads(body)["embedded"]), 3)

    def test_a_slow_reader_gets_the_whole_text(self):
        # More text than the server holds for a client: the worker waits for the reader.
        c = http.client.HTTPConnection("127.0.0.1", self.server.port, timeout=60)
        n = 1200000  # text past the socket buffers and what the server holds for a client
        c.request("PUT", "/tika", big_docx(n))
        r = c.getresponse()
        self.assertEqual(r.status, 200)
        time.sleep(1)
        first = r.read(1000)
        time.sleep(0.5)
        lines = (first + r.read()).decode().split("\n")
        c.close()
        self.assertEqual(lines[0], "kiwi line 0")
        self.assertEqual(lines[n - 1], "kiwi line %d" % (n - 1))
        self.assertEqual(len(lines), n + 1)

    def test_curl_as_the_peers_documentation_uses_it(self):
        if not shutil.which("curl"):
            self.skipTest("curl is not installed")
        with tempfile.NamedTemporaryFile(suffix=".docx") as f:
            f.write(self.docs["docx.bin"])
            f.flush()
            base = "http://127.0.0.1:%d" % self.server.port

            def curl(*args):
                return subprocess.run(["curl", "-sS", "--fail"] + list(args), capture_output=True, check=True).stdout

            self.assertEqual(curl("-T", f.name, base + "/tika"), b"kiwi in a Word XML file\n")
            self.assertEqual(json.loads(curl("-T", f.name, base + "/rmeta"))[0]["Content-Type"], DOCX_MIME)
            self.assertIn(b'"Content-Type"', curl("-T", f.name, base + "/meta"))
            self.assertIn(b"kiwi", curl("-X", "PUT", "--data-binary", "@" + f.name, base + "/tika"))
            # Chunked upload.
            self.assertIn(b"kiwi", curl("-X", "PUT", "-H", "Transfer-Encoding: chunked", "--data-binary",
                                        "@" + f.name, base + "/tika"))

    def test_the_access_log_has_no_text_and_no_password(self):
        s = self.server
        s.put("/tika", self.docs["locked.pdf"], Password="secret")
        time.sleep(0.2)
        log = s.log_text()
        self.assertRegex(log, r"127\.0\.0\.1 PUT /tika 200 \d+ [\d.]+ms docx")
        self.assertRegex(log, r"PUT /tika 200 \d+ [\d.]+ms pdf")
        self.assertNotIn("kiwi", log)
        self.assertNotIn("locked text", log)
        self.assertNotIn("secret", log)


class Isolation(unittest.TestCase):
    """A document that crashes or hangs its worker fails its own request alone."""

    def test_crash_timeout_queue_and_health_meanwhile(self):
        docs = documents()
        s = Server("--jobs", "1", "--queue", "1", "--timeout", "2")
        try:
            status, _, _ = s.put("/tika", docs["docx.bin"], **{"Content-Disposition": "attachment; filename=crash.test"})
            self.assertEqual(status, 422)
            self.assertEqual(s.put("/tika", docs["docx.bin"])[0], 200)
            results = {}

            def hang():
                results["hang"] = s.put("/tika", b"x", **{"Content-Disposition": "filename=hang.test"})[0]

            t = threading.Thread(target=hang)
            t.start()
            time.sleep(0.3)
            # The only worker is taken and one request may wait: the next is refused.
            waiting = threading.Thread(target=lambda: results.setdefault("queued", s.put("/tika", docs["docx.bin"])[0]))
            waiting.start()
            time.sleep(0.3)
            status, headers, _ = s.put("/tika", docs["docx.bin"])
            self.assertEqual(status, 503)
            self.assertIn("retry-after", headers)
            self.assertEqual(s.request("GET", "/health")[0], 200)
            t.join()
            waiting.join()
            self.assertEqual(results, {"hang": 504, "queued": 200})
            self.assertEqual(s.put("/tika", docs["docx.bin"])[0], 200)
            metrics = s.request("GET", "/metrics")[2].decode()
            self.assertIn('vextrel_failures_total{kind="timeout"} 1', metrics)
            self.assertIn('vextrel_failures_total{kind="crashed"} 1', metrics)
        finally:
            self.assertEqual(s.stop(), 0)


    def test_a_client_that_leaves_mid_answer_frees_its_worker(self):
        s = Server("--jobs", "1", "--timeout", "100")
        try:
            c = http.client.HTTPConnection("127.0.0.1", s.port, timeout=60)
            # More than the socket buffers hold, so that the server holds the worker.
            c.request("PUT", "/tika", big_docx(1200000))
            r = c.getresponse()
            self.assertEqual(r.status, 200)
            self.assertEqual(r.read(11), b"kiwi line 0")
            time.sleep(0.5)
            c.close()
            # The only worker is free again well before its timeout.
            self.assertEqual(s.request("PUT", "/tika", documents()["docx.bin"], timeout=30)[0], 200)
        finally:
            self.assertEqual(s.stop(), 0)


class Limits(unittest.TestCase):
    """Bodies past --max-body, hostile clients, the bearer token."""

    def test_bodies_past_the_limit(self):
        s = Server("--max-body", "1", "--jobs", "1")
        try:
            # A Content-Length past the limit is refused before its body is sent.
            c = socket.create_connection(("127.0.0.1", s.port), timeout=10)
            c.sendall(b"PUT /tika HTTP/1.1\r\nHost: x\r\nContent-Length: 10737418240\r\n\r\n")
            self.assertIn(b" 413 ", c.recv(4096))
            c.close()
            # A chunked body that grows past the limit (chunks that say they are huge): the
            # connection ends, the server goes on.
            c = socket.create_connection(("127.0.0.1", s.port), timeout=10)
            c.sendall(b"PUT /tika HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n")
            c.sendall(b"FFFFFFFF\r\n")
            try:
                for _ in range(64):
                    c.sendall(b"\0" * 65536)
                c.recv(4096)
            except OSError:
                pass
            c.close()
            self.assertEqual(s.request("GET", "/health")[0], 200)
            self.assertEqual(s.put("/tika", documents()["docx.bin"])[0], 200)
        finally:
            self.assertEqual(s.stop(), 0)

    def test_hostile_clients_leave_the_server_responsive(self):
        s = Server("--jobs", "1")
        idle = []
        try:
            # Idle connections, one trickling its headers, one with a header line of 1 MB and
            # one whose Content-Length says more than it sends.
            for _ in range(500):
                idle.append(socket.create_connection(("127.0.0.1", s.port), timeout=10))
            slow = socket.create_connection(("127.0.0.1", s.port), timeout=10)
            for b in b"PUT /tika HTTP/1.1\r\nHo":
                slow.send(bytes([b]))
            liar = socket.create_connection(("127.0.0.1", s.port), timeout=10)
            liar.sendall(b"PUT /tika HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\nshort")
            huge = socket.create_connection(("127.0.0.1", s.port), timeout=10)
            try:
                huge.sendall(b"GET /health HTTP/1.1\r\nHost: x\r\nX-Big: " + b"a" * (1 << 20) + b"\r\n\r\n")
            except OSError:
                pass
            try:
                answer = huge.recv(4096)
                self.assertTrue(answer == b"" or re.match(rb"HTTP/1\.1 4\d\d ", answer), answer[:80])
            except OSError:
                pass
            self.assertEqual(s.request("GET", "/health", timeout=10)[0], 200)
            self.assertEqual(s.put("/tika", documents()["docx.bin"])[0], 200)
            for c in idle + [slow, liar, huge]:
                c.close()
        finally:
            self.assertEqual(s.stop(), 0)

    def test_bearer_token(self):
        with tempfile.NamedTemporaryFile("w", suffix=".token") as f:
            f.write("s3cret-token\n")
            f.flush()
            s = Server("--token-file", f.name, "--jobs", "1")
            try:
                docx = documents()["docx.bin"]
                for headers, want in (({}, 401), ({"Authorization": "Bearer wrong"}, 401),
                                      ({"Authorization": "Bearer s3cret-toke"}, 401),
                                      ({"Authorization": "Basic s3cret-token"}, 401),
                                      ({"Authorization": "Bearer s3cret-token"}, 200)):
                    with self.subTest(headers=headers):
                        status, h, _ = s.put("/tika", docx, **headers)
                        self.assertEqual(status, want)
                        if want == 401:
                            self.assertEqual(h.get("www-authenticate"), "Bearer")
                self.assertEqual(s.request("GET", "/metrics")[0], 401)
                self.assertEqual(s.request("GET", "/health")[0], 200)
                self.assertNotIn("s3cret", s.log_text())
            finally:
                self.assertEqual(s.stop(), 0)


class Shutdown(unittest.TestCase):
    def test_sigterm_finishes_running_requests_and_refuses_new_ones(self):
        s = Server("--jobs", "1")
        results = {}

        def slow():
            results["slow"] = s.put("/tika", documents()["docx.bin"], **{"Content-Disposition": "filename=slow.test"})

        t = threading.Thread(target=slow)
        t.start()
        time.sleep(0.4)
        os.kill(s.proc.pid, signal.SIGTERM)
        t.join()
        self.assertEqual(results["slow"][0], 200)
        self.assertIn(b"kiwi", results["slow"][2])
        self.assertEqual(s.proc.wait(timeout=30), 0)
        with self.assertRaises(OSError):
            socket.create_connection(("127.0.0.1", s.port), timeout=2)
        s.stop()


if __name__ == "__main__":
    unittest.main()
