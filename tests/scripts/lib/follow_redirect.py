#!/usr/bin/env python3
"""The browser of the sign-in test: Wine's winebrowser starts it with the authorization
address; it asks the stand-in (trusting the run's CA, VELMO_TEST_CA), follows the redirect
to the sign-in program's loopback address and logs what it did to VELMO_BROWSER_LOG."""
import http.client, os, ssl, sys, urllib.parse, urllib.request

url = sys.argv[-1]
log = open(os.environ["VELMO_BROWSER_LOG"], "a")
try:
    parts = urllib.parse.urlsplit(url)
    context = ssl.create_default_context(cafile=os.environ["VELMO_TEST_CA"])
    c = http.client.HTTPSConnection(parts.hostname, parts.port, context=context, timeout=20)
    c.request("GET", parts.path + "?" + parts.query)
    r = c.getresponse()
    location = r.getheader("Location")
    log.write(f"auth {r.status} {location}\n")
    if location:
        page = urllib.request.urlopen(location, timeout=20).read().decode("utf-8")
        log.write("page " + page + "\n")
except Exception as e:  # the test reads the log
    log.write(f"error {e!r}\n")
log.close()
