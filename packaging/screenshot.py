#!/usr/bin/python3
"""Takes packaging/screenshot.png, the window shown by the README and the
AppStream file: the real program of a build, under Xvfb, with a private JACK
server and a virtual nanoKONTROL2 whose knob has just sent a control change.

    TRAMONTEL_BUNDLE=build/Tramontel packaging/screenshot.py [PNG]

Run it again when the window changes; it needs what the end-to-end tests
need (scripts/setup.sh --tests).
"""

import os
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "support"))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "app"))
import e2e_support  # noqa: E402

OUTPUT = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "screenshot.png"))


class Screenshot(e2e_support.ProgramTest):
    def test_take(self):
        # The default port, as a user sees it first.
        peer, source = self.start_bridge(channel=1, peer_port=1122)
        source.send(bytes([0xB0, 7, 64]))
        peer.next_datagram()
        time.sleep(0.5)  # the marker's flash is over
        self.x.run("import", "-silent", "-window", str(self.window), OUTPUT)


if __name__ == "__main__":
    if not e2e_support.BUNDLE:
        sys.exit("set TRAMONTEL_BUNDLE to a build's bundle folder (build/Tramontel)")
    unittest.main(argv=sys.argv[:1])
