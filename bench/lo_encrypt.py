#!/usr/bin/env python3
"""Saves documents with a password through LibreOffice, for bench/crypt.sh.

    bench/lo_encrypt.py 'SRC|DST|FILTER|PASSWORD' ...

FILTER is a LibreOffice export filter of OpenDocument: writer8 (.odt), calc8 (.ods),
impress8 (.odp). Runs a headless soffice of its own (a private profile in a
temporary folder) over a local pipe; needs Debian's libreoffice and python3-uno.
"""
import os
import subprocess
import sys
import tempfile
import time

import uno
from com.sun.star.beans import PropertyValue


def prop(name, value):
    p = PropertyValue()
    p.Name = name
    p.Value = value
    return p


def main(jobs):
    profile = tempfile.mkdtemp(prefix="lo-encrypt-")
    pipe = "loencrypt%d" % os.getpid()
    proc = subprocess.Popen(["soffice", "--headless", "--invisible", "--norestore",
                             "-env:UserInstallation=" + uno.systemPathToFileUrl(profile),
                             "--accept=pipe,name=%s;urp;" % pipe],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    local = uno.getComponentContext()
    resolver = local.ServiceManager.createInstanceWithContext("com.sun.star.bridge.UnoUrlResolver", local)
    ctx = None
    for _ in range(240):
        try:
            ctx = resolver.resolve("uno:pipe,name=%s;urp;StarOffice.ComponentContext" % pipe)
            break
        except Exception:
            time.sleep(0.5)
    if ctx is None:
        proc.kill()
        sys.exit("lo_encrypt.py: soffice did not start")
    desktop = ctx.ServiceManager.createInstanceWithContext("com.sun.star.frame.Desktop", ctx)
    try:
        for src, dst, filt, password in (j.split("|") for j in jobs):
            start = time.time()
            doc = desktop.loadComponentFromURL(uno.systemPathToFileUrl(os.path.abspath(src)), "_blank", 0,
                                               (prop("Hidden", True),))
            doc.storeToURL(uno.systemPathToFileUrl(os.path.abspath(dst)),
                           (prop("FilterName", filt), prop("Password", password)))
            doc.close(True)
            print("%s: %.1f s" % (dst, time.time() - start), flush=True)
    finally:
        try:
            desktop.terminate()
        except Exception:
            pass
        proc.wait(timeout=120)


if __name__ == "__main__":
    main(sys.argv[1:])
