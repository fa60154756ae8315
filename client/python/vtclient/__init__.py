"""VTServer's client library for Python: a session with one of several
servers that connects again by itself, over libvtclient (ctypes).

    import vtclient
    with vtclient.Session(["127.0.0.1:4954", "[::1]:4954"]) as s:
        s.login("reports", b"MYKEYID", code)
        data = s.read(0, 16)

Or with any server announcing an instance name on the local network:

    with vtclient.Session.open_instance("lab1") as s:
        ...

A request that does not get what it asked for raises vtclient.Error, whose
code is the library's VTC_E_* number (REFUSED for an answer that refuses,
with the answer in .reply). A session may be shared by threads: the library
holds a lock around each request. The access code is handed to the library
and kept there only while the session is logged in.

VTCLIENT_LIBRARY names the library file to load (else libvtclient.so.1).
"""

import ctypes
import os

__all__ = ["Session", "Error", "Reply", "COMMAND_SET", "LEGACY"]

COMMAND_SET = 0
LEGACY = 1

OK = 0
REFUSED = 1
NO_SERVER = 3
WRITE_UNKNOWN = 10
DATA_OFFSET = 36
MAX_FRAME = 288


class _Reply(ctypes.Structure):
    _fields_ = [
        ("status", ctypes.c_int),
        ("outcome", ctypes.c_int),
        ("answer", ctypes.c_int32),
        ("result", ctypes.c_int32),
        ("has_result", ctypes.c_int),
        ("length", ctypes.c_uint32),
        ("frame", ctypes.c_uint8 * MAX_FRAME),
    ]


def _load():
    lib = ctypes.CDLL(os.environ.get("VTCLIENT_LIBRARY", "libvtclient.so.1"))
    p = ctypes.c_void_p
    i = ctypes.c_int
    u16 = ctypes.c_uint16
    buf = ctypes.c_char_p
    reply = ctypes.POINTER(_Reply)
    signatures = {
        "vtc_version": (ctypes.c_char_p, []),
        "vtc_strerror": (ctypes.c_char_p, [i]),
        "vtc_config_new": (p, []),
        "vtc_config_free": (None, [p]),
        "vtc_config_add_server": (i, [p, buf]),
        "vtc_config_set_tls": (i, [p, buf, buf, buf, buf]),
        "vtc_config_set_timeout": (i, [p, i]),
        "vtc_config_set_reconnect": (i, [p, i]),
        "vtc_open": (i, [p, ctypes.POINTER(p)]),
        "vtc_open_instance": (i, [p, buf, i, ctypes.POINTER(p)]),
        "vtc_close": (None, [p]),
        "vtc_last_error": (ctypes.c_char_p, [p]),
        "vtc_server": (ctypes.c_char_p, [p]),
        "vtc_connected": (i, [p]),
        "vtc_reconnects": (i, [p]),
        "vtc_login": (i, [p, i, buf, buf, ctypes.c_size_t, u16, reply]),
        "vtc_verify": (i, [p, i, buf, ctypes.c_size_t, u16, reply]),
        "vtc_check": (i, [p, i, reply]),
        "vtc_touch": (i, [p, i, reply]),
        "vtc_read": (i, [p, i, u16, u16, reply]),
        "vtc_write": (i, [p, i, u16, buf, ctypes.c_size_t, reply]),
        "vtc_serial": (i, [p, i, reply]),
        "vtc_random": (i, [p, i, ctypes.c_uint32, reply]),
        "vtc_status": (i, [p, i, reply]),
        "vtc_crypt": (i, [p, u16, u16, buf, reply]),
        "vtc_logout": (i, [p, i, reply]),
        "vtc_raw": (i, [p, ctypes.c_int32, buf, ctypes.c_size_t, reply]),
    }
    for name, (restype, argtypes) in signatures.items():
        function = getattr(lib, name)
        function.restype = restype
        function.argtypes = argtypes
    return lib


_lib = _load()


def version():
    return _lib.vtc_version().decode()


class Reply:
    """One answer: its code, its result and its data (bytes from offset 36)."""

    def __init__(self, raw):
        self.status = raw.status
        self.outcome = raw.outcome
        self.answer = raw.answer
        self.result = raw.result if raw.has_result else None
        frame = bytes(raw.frame[: raw.length])
        self.data = frame[DATA_OFFSET:]

    def __repr__(self):
        return "Reply(answer=%d, result=%r, data=%s)" % (self.answer, self.result, self.data.hex())


class Error(Exception):
    def __init__(self, code, text, reply=None):
        super().__init__(text)
        self.code = code
        self.reply = reply


def _text(value):
    return None if value is None else os.fsencode(value)


def _bytes(value):
    return value.encode() if isinstance(value, str) else bytes(value)


class Session:
    """A session with the first of `servers` that answers ("HOST[:PORT]"), or
    (open_instance) with a server announcing an instance name."""

    def __init__(self, servers, tls=False, ca_file=None, cert_file=None, key_file=None,
                 server_name=None, timeout_ms=5000, reconnect_ms=10000):
        self._open(_lib.vtc_open, servers, tls, ca_file, cert_file, key_file, server_name,
                   timeout_ms, reconnect_ms)

    @classmethod
    def open_instance(cls, instance, wait_ms=5000, servers=(), **options):
        """A session with any server announcing `instance` on the local
        network (DNS-SD through avahi-daemon; "" or None: any server),
        browsing at most wait_ms (less once avahi-daemon has told what it
        knows), then with `servers` if none of those answers. With tls=True
        only TLS ports are taken. The other options are Session's;
        Error.code is NO_SERVER (3) when no server was found or named, its
        text saying why."""
        session = cls.__new__(cls)
        name = (instance or "").encode()

        def open_announced(config, handle):
            return _lib.vtc_open_instance(config, name, wait_ms, handle)

        session._open(open_announced, servers, **options)
        return session

    def _open(self, open_function, servers, tls=False, ca_file=None, cert_file=None,
              key_file=None, server_name=None, timeout_ms=5000, reconnect_ms=10000):
        if isinstance(servers, str):
            servers = [servers]
        config = _lib.vtc_config_new()
        if not config:
            raise MemoryError()
        try:
            for server in servers:
                self._config(_lib.vtc_config_add_server(config, server.encode()), server)
            if tls:
                self._config(_lib.vtc_config_set_tls(config, _text(ca_file), _text(cert_file),
                                                     _text(key_file), _text(server_name)), "tls")
            self._config(_lib.vtc_config_set_timeout(config, timeout_ms), "timeout")
            self._config(_lib.vtc_config_set_reconnect(config, reconnect_ms), "reconnect")
            handle = ctypes.c_void_p()
            code = open_function(config, ctypes.byref(handle))
            self._handle = handle
            if code != OK:
                text = _lib.vtc_last_error(handle).decode(errors="replace")
                self.close()
                raise Error(code, text or _lib.vtc_strerror(code).decode())
        finally:
            _lib.vtc_config_free(config)

    @staticmethod
    def _config(code, what):
        if code != OK:
            raise Error(code, "%s: %s" % (what, _lib.vtc_strerror(code).decode()))

    def close(self):
        if getattr(self, "_handle", None):
            _lib.vtc_close(self._handle)
            self._handle = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def __del__(self):
        self.close()

    def _run(self, function, *args):
        if not self._handle:
            raise Error(2, "the session is closed")
        raw = _Reply()
        code = function(self._handle, *args, ctypes.byref(raw))
        reply = Reply(raw)
        if code != OK:
            text = _lib.vtc_last_error(self._handle).decode(errors="replace")
            raise Error(code, text or _lib.vtc_strerror(code).decode(), reply)
        return reply

    @property
    def server(self):
        return _lib.vtc_server(self._handle).decode()

    @property
    def reconnects(self):
        return _lib.vtc_reconnects(self._handle)

    def login(self, name, access_id, code, family=COMMAND_SET):
        access_id = _bytes(access_id)
        return self._run(_lib.vtc_login, family, _bytes(name), access_id, len(access_id), code)

    def verify(self, access_id, code, family=COMMAND_SET):
        access_id = _bytes(access_id)
        return self._run(_lib.vtc_verify, family, access_id, len(access_id), code)

    def check(self, family=COMMAND_SET):
        return self._run(_lib.vtc_check, family)

    def touch(self, family=COMMAND_SET):
        return self._run(_lib.vtc_touch, family)

    def read(self, start, count, family=COMMAND_SET):
        return self._run(_lib.vtc_read, family, start, count).data

    def write(self, start, data, family=COMMAND_SET):
        data = bytes(data)
        return self._run(_lib.vtc_write, family, start, data, len(data))

    def serial(self, family=COMMAND_SET):
        return self._run(_lib.vtc_serial, family).data

    def random(self, seed, family=COMMAND_SET):
        return self._run(_lib.vtc_random, family, seed)

    def status(self, family=COMMAND_SET):
        return self._run(_lib.vtc_status, family)

    def crypt(self, first, second, block):
        block = bytes(block)
        if len(block) != 8:
            raise ValueError("crypt takes an 8-byte block")
        return self._run(_lib.vtc_crypt, first, second, block).data

    def logout(self, family=COMMAND_SET):
        return self._run(_lib.vtc_logout, family)

    def raw(self, code, fields=b""):
        fields = bytes(fields)
        return self._run(_lib.vtc_raw, code, fields, len(fields))
