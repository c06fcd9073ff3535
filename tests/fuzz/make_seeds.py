#!/usr/bin/env python3
"""Writes the seed inputs of every fuzz target into tests/fuzz/<target>/corpus/seed-*.

Run from anywhere; needs 7zz for the archive seeds. Inputs the fuzzer found (crash-*,
found-*) stay beside them untouched."""
import hashlib
import io
import json
import os
import struct
import subprocess
import tempfile
import time
import zipfile

ROOT = os.path.dirname(os.path.abspath(__file__))


def put(target, name, data):
    folder = os.path.join(ROOT, target, "corpus")
    os.makedirs(folder, exist_ok=True)
    if isinstance(data, str):
        data = data.encode()
    with open(os.path.join(folder, "seed-" + name), "wb") as f:
        f.write(data)


# The tagged encoding, as the codec's writer lays it out.
def head(kind, tag):
    return bytes([(tag << 4) | kind]) if tag < 15 else bytes([0xF0 | kind, tag])


def integer(value, tag):
    if value == 0:
        return head(12, tag)
    for kind, size in ((0, 1), (1, 2), (2, 4), (3, 8)):
        if -(1 << (8 * size - 1)) <= value < (1 << (8 * size - 1)):
            return head(kind, tag) + value.to_bytes(size, "big", signed=True)
    raise ValueError(value)


def string(text, tag):
    b = text.encode() if isinstance(text, str) else text
    if len(b) < 256:
        return head(6, tag) + bytes([len(b)]) + b
    return head(7, tag) + struct.pack(">I", len(b)) + b


def string_map(pairs, tag):
    out = head(8, tag) + integer(len(pairs), 0)
    for k, v in pairs:
        out += string(k, 0) + string(v, 1)
    return out


def byte_list(data, tag):
    return head(13, tag) + b"\x00" + integer(len(data), 0) + data


def struct_of(fields, tag=0):
    return head(10, tag) + fields + head(11, 0)


def response_fields(result):
    return integer(result, 0) + string("ok", 1) + integer(1700000000000, 2) + string("", 3)


def event_fields():
    return (string("a", 0) + string("b", 1) + string("c", 2) + string("install_start", 3) + integer(1, 4) +
            string_map([("channel", "2000"), ("step", "1")], 5) + byte_list(b"", 6) + integer(1700000000000, 7) +
            integer(1, 8) + integer(1, 9) + string("", 10))


def request_fields():
    event = struct_of(event_fields())
    return (integer(2, 0) + string("app-key", 1) + string("", 2) + string("1.1.2.1", 3) + head(9, 4) +
            integer(1, 0) + event + string("", 5) + string_map([("k", "v")], 6) + string("", 7) + string("", 8) +
            string("", 9) + string("win", 10))


def tag_reader():
    # First byte: steps (low 4 bits) and message (high 4 bits: 1 request, 2 event, 3 response).
    put("tag_reader", "request", bytes([0x10]) + request_fields())
    put("tag_reader", "event", bytes([0x20]) + struct_of(event_fields()))
    put("tag_reader", "response", bytes([0x30]) + response_fields(0))
    steps = bytes([0x0A, 0x1C, 0x23, 0x3D, 0x46, 0x5F])  # int32@0 string@1 int64@2 map@3 bytes@4 list@5
    body = (integer(70000, 0) + string("x" * 300, 1) + integer(1 << 40, 2) + string_map([("a", "b")], 3) +
            byte_list(b"\x01\x02", 4) + head(9, 5) + integer(2, 0) + string("e1", 0) + string("e2", 0))
    put("tag_reader", "steps", bytes([len(steps)]) + steps + body)
    put("tag_reader", "long-tag", bytes([0x01, 0x0A]) + head(2, 200) + integer(5, 200))


def attribute_map(pairs):
    out = head(8, 0) + integer(len(pairs), 0)
    for k, v in pairs:
        out += string(k, 0) + byte_list(v, 1)
    return out


def envelope(attributes):
    return (b"\x00\x01\x00\x02" + integer(3, 1) + integer(9, 3) + integer(0, 4) + string("svc", 5) + string("fn", 6) +
            byte_list(attributes, 7) + integer(1, 8))


def reply_envelope():
    detail = struct_of(response_fields(0))
    put("reply_envelope", "detail", envelope(attribute_map([("a", b"\x01"), ("detail", detail)])))
    put("reply_envelope", "refused", envelope(attribute_map([("detail", struct_of(response_fields(-1)))])))
    put("reply_envelope", "no-map", envelope(integer(5, 1)))


def socket_response():
    fields = (integer(7, 0) + string_map([("h", "v")], 1) + byte_list(b"B" * 32, 2) + string("t3", 3))
    put("socket_response", "reply", struct.pack(">H", len(fields) + 4) + fields + b"\r\n")
    import gzip
    plain = gzip.compress(envelope(attribute_map([("detail", struct_of(response_fields(0)))])))
    fields = integer(0, 0) + string_map([], 1) + byte_list(plain, 2)
    put("socket_response", "gzip-body", struct.pack(">H", len(fields) + 4) + fields + b"\r\n")


def install_trailer():
    # Mode byte 0: a trailer that matches the payload; 1: the raw file; 2: a lying length.
    good = json.dumps({"channel_id": 2001, "app_id": "com.x", "app_type": 3, "build_id": 17})
    put("install_trailer", "good", b"\x00" + good.encode())
    put("install_trailer", "padded-upper", b"\x80" + good.encode() + b"\x00" * 13)
    put("install_trailer", "floats", b"\x00" + b'{"channel_id": -1.5e10, "app_id": "", "app_type": true, "build_id": 4294967297}')
    put("install_trailer", "missing-key", b"\x00" + b'{"channel_id": 1, "app_id": "a"}')
    payload = good.encode()
    digest = hashlib.md5(payload).hexdigest().encode()
    trailer = b"\xF4\x0E" + struct.pack("<I", len(payload)) + digest + b"\x00\x00"
    put("install_trailer", "raw-file", b"\x01MZ" + payload + trailer)
    put("install_trailer", "lying-length", b"\x02" + struct.pack("<I", 0xFFFFFFF0) + payload)


def comp_reply():
    comp = {"type": 1, "name": "app", "url": "http://127.0.0.1:1/app.7z", "size": 1024,
            "md5": "0123456789abcdef0123456789abcdef", "version": "1.0.0"}
    reply = {"code": 0, "data": {"version": "1.2.3", "components": [comp, dict(comp, name="data", type=2)]}}
    put("comp_reply", "good", json.dumps(reply))
    put("comp_reply", "floats", json.dumps({"code": 0.0, "data": {"version": "", "components": [
        dict(comp, type=True, size=-1.5e30)]}}))
    put("comp_reply", "bad-name", json.dumps({"code": 0, "data": {"version": "1", "components": [
        dict(comp, name="..\\evil")]}}))
    put("comp_reply", "error", json.dumps({"code": 5, "msg": "no release"}))
    # One level past the bound (the reply itself is the first): a parse error.
    put("comp_reply", "deep", json.dumps(reply)[:-1] + ', "x": ' + "[" * 512 + "]" * 512 + "}")


def machine_check_reply():
    def reply(value):
        return {"config": {"items": [{"key_values": [{"value": value}]}]}}
    put("machine_check_reply", "off", json.dumps(reply(json.dumps({"enable": False}))))
    put("machine_check_reply", "on", json.dumps(reply(json.dumps({"enable": True}))))
    put("machine_check_reply", "not-boolean", json.dumps(reply(json.dumps({"enable": 0}))))
    put("machine_check_reply", "value-not-text", json.dumps(reply({"enable": False})))
    put("machine_check_reply", "extra-items", json.dumps({"config": {"items": [
        {"key_values": [{"value": json.dumps({"enable": False, "x": [1]})}, {"value": "{}"}]}, {"key_values": []}]}}))
    put("machine_check_reply", "no-items", json.dumps({"config": {"items": []}}))
    put("machine_check_reply", "deep-value", json.dumps(reply('{"enable": false, "x": ' + "[" * 512 + "]" * 512 + "}")))


def probe_headers():
    put("probe_headers", "crlf", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\nAccept-Ranges: bytes\r\n"
        "Content-MD5: abcdef\r\n\r\n")
    put("probe_headers", "redirect", "HTTP/1.1 302 Found\r\nLocation: /b\r\nContent-Length: 5\r\n\r\n"
        "HTTP/1.1 200 OK\r\nContent-Length: 9223372036854775808\r\nAccept-Ranges: none\r\n\r\n")
    put("probe_headers", "bare-lf", "HTTP/1.1 200 OK\nContent-Length: 100\nAccept-Ranges: none\n\n")
    put("probe_headers", "odd", "content-length:5\r\nCONTENT-LENGTH: -7\r\nContent-Length: \r\n: \r\n")


def index_file():
    magic = b"TESSEL:SLICED-FILE-FETCH(2.0)"
    now = int(time.time()) + 10 * 365 * 86400  # stays fresh for years
    good = {"content_md5": "abcdef", "file_size": 100, "redirect_url": "",
            "slices": [{"begin": 0, "capacity": 50, "end": 49, "index": 1},
                       {"begin": 50, "capacity": 10, "end": 99, "index": 2}],
            "target_tmp_file_path": "C:\\dl\\file.bin.tessel", "update_time": now,
            "url": "http://127.0.0.1:1/file.bin"}
    put("index_file", "good", magic + json.dumps(good).encode())
    put("index_file", "open-slice", magic + json.dumps(dict(good, slices=[
        {"begin": 0, "capacity": 0, "end": -1, "index": 1}])).encode())
    put("index_file", "no-slices", magic + json.dumps(dict(good, slices=None)).encode())
    put("index_file", "gap", magic + json.dumps(dict(good, slices=[
        {"begin": 0, "capacity": 5, "end": 40, "index": 1}, {"begin": 50, "capacity": 0, "end": 99, "index": 2}])).encode())
    put("index_file", "floats", magic + json.dumps(dict(good, file_size=100.7, update_time=1e300)).encode())
    put("index_file", "nul-end", magic + json.dumps(good).encode() + b"\x00garbage")


def skin():
    here = os.path.join(ROOT, "..", "..", "installer", "skin")
    for name in ("korvan_install_ui.xml", "korvan_install_messagebox.xml"):
        with open(os.path.join(here, name), "rb") as f:
            text = f.read()
        start = text.index(b"<Window")
        put("skin_xml", name.replace(".xml", ""), text[start + 1:])  # the target adds the "<"
    put("skin_xml", "small", 'Window size="10,10" shadowcolor="#ff333333"><Font id="0" size="9"/>'
        '<VerticalLayout><Label text="a" resourcetext="true"/><Carousel/><Progress value="5"/>'
        '<Button name="b" normalimage="file=\'img/a.png\' source=\'0,0,1,1\'"/><Edit/><Option group="g"/>'
        '</VerticalLayout></Window>')
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("korvan_install_ui.xml", "<Window/>")
        z.writestr("img/a.png", b"\x89PNG....")
        z.writestr("./b\\c.txt", "x")
    put("skin_archive", "deflated", buf.getvalue())
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_STORED) as z:
        z.writestr("a", "stored")
        z.writestr("dir/", "")
    put("skin_archive", "stored", buf.getvalue())


def machine_json():
    put("machine_json", "drives", json.dumps({
        "drives": {"C": {"path": "drives/C", "type": "fixed", "disk": 0, "bus": "nvme", "trim": True,
                         "rotation_rate": 1, "free_bytes": 10 ** 12}, "D": None},
        "hosts": {"update.example:443": "127.0.0.1:8443"}, "ca_file": "ca.pem",
        "folders": {"temp": "C:\\Temp", "desktop": None}, "ansi_code_page": 936}))
    put("machine_json", "escapes", json.dumps({"a/b": {"~1": [1, 2.5, "x", True, None]}, "": 1, "~": {"0": 0}}))
    put("machine_json", "numbers", json.dumps({"memory_bytes": 18446744073709551615, "arch": -9,
                                               "screen": {"dpi": 1e308}, "scsi_ports": {"0": [0, None]}}))
    # Numbers no double holds: the parser's range error, with the field it broke off in.
    put("machine_json", "range", '{"screen": {"dpi": 96}, "ansi_code_page": 1e400, "memory_bytes": -1e999}')
    put("machine_json", "kinds", json.dumps({"hosts": {"a:443": "127.0.0.1:0"}, "registry": {"deny": ["HKLM\\A"]},
                                             "network_adapters": [None, {"mac": "00-1A"}], "netbios": ["fail"],
                                             "com": {"init_fails": False}, "windows": {"build": 268435455},
                                             "mitigation": {"redirection_trust_fails": True}}))
    put("machine_json", "deep", '{"x": ' + "[" * 512 + "]" * 512 + "}")


def seven_zip():
    with tempfile.TemporaryDirectory() as tmp:
        src = os.path.join(tmp, "src")
        os.makedirs(os.path.join(src, "bin"))
        with open(os.path.join(src, "Setup.exe"), "wb") as f:
            f.write(b"MZ setup")
        with open(os.path.join(src, "bin", "data.txt"), "wb") as f:
            f.write(b"hello " * 20)
        open(os.path.join(src, "empty"), "wb").close()
        for name, extra in (("lzma2", ["-m0=lzma2"]), ("copy", ["-m0=copy"]), ("encrypted-names", ["-pX", "-mhe=on"]),
                            ("bzip2", ["-m0=bzip2"]), ("solid-ppmd", ["-m0=ppmd", "-ms=on"])):
            out = os.path.join(tmp, name + ".7z")
            subprocess.run(["7zz", "a", "-bso0", "-bsp0", *extra, out, "."], cwd=src, check=True)
            with open(out, "rb") as f:
                put("seven_zip", name, f.read())


for make in (tag_reader, reply_envelope, socket_response, install_trailer, comp_reply, machine_check_reply, probe_headers, index_file,
             skin, machine_json, seven_zip):
    make()
