"""open_instance.cc's check through the Python module: opens any server
announcing INSTANCE with vtclient.Session.open_instance, logs in with the
emulated key's demonstration credentials and asks the serial number. Prints
what open_instance prints; the exit status is the failure's number.

    open_instance.py INSTANCE WAIT_MS
VTCLIENT_LIBRARY names the library to load."""
import sys

import vtclient

instance, wait_ms = sys.argv[1], int(sys.argv[2])
try:
    with vtclient.Session.open_instance(instance, wait_ms, reconnect_ms=0) as session:
        session.login("browser", b"DEMO", 1234)
        serial = session.serial()[:8]
        print("server %s serial %s" % (session.server, " ".join("%02x" % b for b in serial)))
except vtclient.Error as e:
    print("python: %s (%d)" % (e, e.code))
    sys.exit(e.code)
