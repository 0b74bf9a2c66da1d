"""A flood of numbered notes through a real ALSA sequencer, the program and
the minimal reference bridge (bench/reference_bridge --alsa) reading one
source at the same time, each sending to its own peer: the program passes
no message twice, none out of order, and loses no more than the reference.
The source is the kernel's virtual card, a kernel client as a USB card's
driver is: a client of this process (python3-rtmidi) writes an event again
when a subscriber's queue was full, which would count as a repeat of the
bridge that did get it. The set-up and the counting are
bench/alsa_bench.py's and bench/bridge_bench.py's (its flood, shorter).
Runs inside the ALSA test machine (alsa_vm.py; ctest -L alsa)."""

import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "bench"))
from alsa_bench import CardSharedSource  # noqa: E402
from bridge_bench import SIDES, flood_once, warm_up  # noqa: E402

MESSAGES = 3000
RATE = 1500  # a second: two seconds of notes per start order
# When the machine that runs the test stalls the emulated one, the notes
# due in the stall do not all go out at once after it (at most 10 ms
# worth): such a burst would overflow the bridges' input queues in the
# kernel, which measures the machine, not the program.
CATCH_UP = 0.01


class FloodTest(unittest.TestCase):
    def setUp(self):
        if "TRAMONTEL_ALSA_GUEST" not in os.environ:
            self.skipTest("runs inside the ALSA test machine (ctest -L alsa)")

    def test_flood_beside_the_reference_bridge(self):
        """In either start order (the first subscriber is served first)."""
        for first in SIDES:
            with self.subTest(first=first):
                with CardSharedSource(os.environ["TRAMONTEL_BUNDLE"],
                                      os.environ["TRAMONTEL_REFERENCE_BRIDGE"],
                                      first) as bridges:
                    warm_up(bridges.source.out.send_message, bridges.peers)
                    result = flood_once(bridges, MESSAGES, RATE, CATCH_UP)
                program, reference = result["program"], result["reference"]
                counts = "program %s, reference %s" % (program, reference)
                self.assertGreater(program["arrived"], MESSAGES // 2, counts)
                self.assertEqual(program["repeated"], 0, counts)
                self.assertEqual(program["out_of_order"], 0, counts)
                self.assertEqual(program["foreign"], 0, counts)
                self.assertLessEqual(program["missing"], reference["missing"], counts)


if __name__ == "__main__":
    unittest.main(verbosity=2)
