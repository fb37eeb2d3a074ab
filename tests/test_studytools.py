"""scripts/studytools.py: the parallel runner keeps the order of its jobs and stops every running
program when a job fails or the study is stopped (SIGTERM, as Ctrl-C), option values are checked
against their domains. Run by ctest (python3 tests/test_studytools.py)."""
import os
import signal
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "scripts"))
import studytools  # noqa: E402


def alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    return True


class ParallelRunner(unittest.TestCase):
    def setUp(self):
        self.tools = studytools.Tools("tests/test_studytools.py")
        self.pids = []

    def sleeper(self, seconds):
        """A job: one program that sleeps; its pid is kept so the test can see it end."""
        p = self.tools.start(["sleep", str(seconds)])
        self.pids.append(p.pid)
        self.tools.finish(p)
        return seconds

    def assert_all_ended(self):
        self.assertTrue(self.pids)
        for pid in self.pids:
            self.assertFalse(alive(pid), "program %d still running" % pid)
        self.assertEqual(len(self.tools.live), 0)

    def test_results_in_the_order_of_the_jobs_with_output_and_cpu(self):
        # The first job ends last: the results still come in the jobs' order.
        got = self.tools.parallel(lambda t: self.sleeper(t), [0.6, 0.3, 0.0], 3, what=None)
        self.assertEqual(got, [0.6, 0.3, 0.0])
        out, cpu = self.tools.run([sys.executable, "-c", "print('x' * 100000)"], output=True)
        self.assertEqual(out, "x" * 100000 + "\n")
        self.assertGreaterEqual(cpu, 0.0)

    def test_a_failing_job_stops_every_running_program(self):
        def job(i):
            if i == 0:
                time.sleep(0.3)
                self.tools.run([sys.executable, "-c", "import sys; sys.exit('bad input line 3')"])
            return self.sleeper(30)

        start = time.time()
        with self.assertRaises(RuntimeError) as caught:
            self.tools.parallel(job, range(3), 3, what=None)
        self.assertLess(time.time() - start, 10)
        # The failing program's own message, not the stop of the others, is what is raised.
        self.assertIn("bad input line 3", str(caught.exception))
        self.assert_all_ended()

    def test_sigterm_stops_every_running_program_and_the_jobs_not_started(self):
        threading.Timer(0.5, os.kill, (os.getpid(), signal.SIGTERM)).start()
        start = time.time()
        with self.assertRaises(KeyboardInterrupt):
            self.tools.parallel(lambda t: self.sleeper(t), [30] * 5, 2, what=None)
        self.assertLess(time.time() - start, 10)
        self.assertEqual(len(self.pids), 2)  # the three waiting jobs never started a program
        self.assert_all_ended()


class OptionValues(unittest.TestCase):
    def test_values_outside_their_domain_stop_with_the_option_named(self):
        tools = studytools.Tools("tests/test_studytools.py")
        cases = [
            (lambda: tools.whole("x", "jobs", 1), "--jobs must be a whole number ('x' given)"),
            (lambda: tools.whole("0", "jobs", 1), "--jobs must be at least 1 (0 given)"),
            (lambda: tools.numbers("1,a", "s"), "--s must be numbers separated by commas ('1,a' given)"),
            (lambda: tools.words("plain,other", "models", ("plain", "nulls")),
             "--models lists plain and/or nulls ('plain,other' given)"),
            (lambda: tools.words("", "models", ("plain", "nulls")), "--models lists plain and/or nulls"),
            (lambda: tools.programs("/nonexistent-build", ["varnow"]), "/nonexistent-build/varnow not found"),
        ]
        for call, message in cases:
            with self.assertRaises(SystemExit) as caught:
                call()
            self.assertIn(message, str(caught.exception.code))
            self.assertTrue(str(caught.exception.code).startswith("test_studytools.py: "))
        self.assertEqual(tools.numbers("0,0.5,", "s"), [0.0, 0.5])
        self.assertEqual(studytools.crc_seed("1/data/a"), studytools.crc_seed("1/data/a"))
        self.assertTrue(1 <= studytools.crc_seed("") <= 2**31 - 2)


if __name__ == "__main__":
    unittest.main()
