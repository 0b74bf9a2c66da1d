"""A mapping file (MAPPINGS) through a real ALSA sequencer: rules applied at
the start to a controller's messages, a 14-bit fader among them, and the file
changed while the program runs. Runs inside the ALSA test machine
(alsa_vm.py; ctest -L alsa)."""

import os
import shutil
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [HERE, os.path.join(HERE, "..", "app"), os.path.join(HERE, "..", "support")]
from alsa_support import AlsaProgramTest  # noqa: E402
from e2e_support import decoded_messages  # noqa: E402

RULES = """\
cc 1 7 -> /eos/sub/1 value(0..1)
cc14 1 1 -> /fader/1 int(0..16383)
note 1 20 -> /cue/20/go ; press
cc 1 999 -> /never
"""


class MappingFileTest(AlsaProgramTest):
    def test_rules_from_a_controller_and_a_change_while_running(self):
        folder = tempfile.mkdtemp(prefix="tramontel-alsa-map-")
        self.addCleanup(shutil.rmtree, folder, True)
        path = os.path.join(folder, "show.map")
        with open(path, "w") as rules:
            rules.write(RULES)
        kontrol = self.plug("nanoKONTROL2")
        peer = self.start_bridge(more_settings="MAPPINGS:%s\n" % path)
        self.program.wait_for_line("MAPPINGS [%s] line 4 skipped: controller 999 outside 0..127" % path)
        self.wait_until_flowing(kontrol, peer)
        cases = [
            ([bytes([0xB0, 7, 127])], [("/eos/sub/1", [1.0])]),
            ([bytes([0xB0, 1, 64]), bytes([0xB0, 33, 5])], [("/fader/1", [8192]), ("/fader/1", [8197])]),
            ([bytes([0x90, 20, 100]), bytes([0x80, 20, 0])], [("/cue/20/go", [])]),
            ([bytes([0xB0, 9, 127])], [("/midi", [1, 9, 1.0])]),
        ]
        for midi, expected in cases:
            kontrol.send(*midi)
            self.assertEqual(decoded_messages(peer, len(expected)), expected, [m.hex() for m in midi])
        # Written anew as an editor saves: the new rules take over.
        with open(path + ".new", "w") as rules:
            rules.write("cc 1 7 -> /eos/sub/2 value(0..1)\n")
        os.replace(path + ".new", path)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            kontrol.send(bytes([0xB0, 7, 0]))
            got = decoded_messages(peer, 1, timeout=0.5)
            if got and got[-1] == ("/eos/sub/2", [0.0]):
                break
        else:
            self.fail("the changed file was not applied;\n%s" % self.console())


if __name__ == "__main__":
    unittest.main()
