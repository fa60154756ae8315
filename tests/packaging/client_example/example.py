"""The Python module over the installed library: the servers of the command
line in order, a login, a READ, a refused request, a logout."""
import os
import sys

import vtclient

with vtclient.Session(sys.argv[1:]) as session:
    session.login("example-py", os.environ["VTCLIENT_ID"], int(os.environ["VTCLIENT_CODE"]))
    print("python: read %s from %s" % (session.read(64, 4).hex(), session.server))
    try:
        session.crypt(0, 0, b"\0" * 8)
        print("python: crypt answered")
    except vtclient.Error as e:
        print("python: crypt: %s" % e)
    print("python: status result %d" % session.status().result)
    session.logout()
    try:
        session.read(0, 1)
    except vtclient.Error as e:
        print("python: after logout: %s (%d)" % (e, e.code))
