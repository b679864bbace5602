"""The make targets that run the benchmarks, the fuzzers and a command in a fresh Debian, as docs/benchmarks.md,
docs/testing.md and the README give them, in the publisher's copy of the tree that `make` built: each benchmark
prints its figures for the released setups, `make fuzz` fuzzes the targets of FUZZ_TARGETS alone, and a value
that names nothing is refused in make's one line before anything runs.

    commands_test.py [--source DIR] [--tree DIR]
"""
import re
import sys
import unittest

from tirvanta.publisher_tree import link_test_tools, publisher_options, run

OPTIONS = publisher_options(__doc__)
SOURCE_DIR, TREE = OPTIONS.source, OPTIONS.tree


def released_setups():
    return sorted(path.name for path in (TREE / "dist").glob("*Setup.exe"))


class Commands(unittest.TestCase):
    def test_make_bench_prints_each_benchmarks_figures_for_the_released_setups(self):
        self.assertTrue(released_setups(), "no release in the copy")
        # The figures and the verdict on their goal, which is the benchmark's to give, not this test's.
        for bench, figures in [("setup_sizes", r" \d+ +\d+ +\d+ .* \((within|over) the 3072-byte goal\)$"),
                               ("peer_sizes", r" \d+ +\d+ +[\d.]+ .*\((within|OVER) the goal: under 1\.0\)$")]:
            with self.subTest(bench):
                ran = run(TREE, "make", "bench", f"BENCH={bench}", timeout=600)
                self.assertEqual(0, ran.returncode, ran.stdout[-4000:] + ran.stderr)
                for setup in released_setups():
                    self.assertRegex(ran.stdout, rf"(?m)^{re.escape(setup)} .*{figures}")

    def test_make_fuzz_fuzzes_the_targets_named(self):
        link_test_tools(SOURCE_DIR, TREE)
        ran = run(TREE, "make", "fuzz", "FUZZ_SECONDS=1", "FUZZ_TARGETS=read-setup", timeout=1200)
        self.assertEqual(0, ran.returncode, ran.stdout[-4000:] + ran.stderr)
        fuzzed = [line.split()[0] for line in ran.stdout.splitlines() if "executions in" in line]
        self.assertEqual(["read-setup"], fuzzed, ran.stdout)
        self.assertRegex(ran.stdout, r"(?m)^read-setup +[1-9][\d,]* executions in .*, 0 findings$")

    def test_a_value_that_names_nothing_is_refused_before_anything_runs(self):
        cases = [
            (["bench", "BENCH=setup_size"], "BENCH='setup_size': is none of: first_question logo_fit peer_sizes "
                                            "setup_sizes"),
            (["bench"], "BENCH='': is none of: "),
            (["fresh-debian", "RELEASE=sid", "RUN=make check"], "RELEASE='sid': is none of: bookworm trixie"),
            (["cmdlet-table"], "CMDLETS='': names no file: "),
        ]
        for arguments, reason in cases:
            with self.subTest(" ".join(arguments)):
                ran = run(TREE, "make", *arguments, timeout=60)
                self.assertEqual(2, ran.returncode, ran.stdout + ran.stderr)
                self.assertEqual("", ran.stdout)
                self.assertEqual(1, len(ran.stderr.splitlines()), ran.stderr)
                self.assertIn(reason, ran.stderr)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
