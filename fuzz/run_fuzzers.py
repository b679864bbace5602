"""Runs the fuzz targets of fuzz/ (built by tests/fuzz into BUILD_DIR/fuzz) and prints, for each,
its executions and findings: inputs that crash it, hang it (over TIMEOUT seconds), leak or read out
of bounds. Findings are kept in BUILD_DIR/fuzz-work/<target>/findings/; the exit status is 1 when
there is any.

    run_fuzzers.py BUILD_DIR --seconds S [TARGET ...]   for S seconds each, its corpus growing from run to
                                                        run (make fuzz FUZZ_SECONDS=S FUZZ_TARGETS=...)
    run_fuzzers.py BUILD_DIR --runs N [TARGET ...]      for N inputs from its seeds alone (CTest)
    run_fuzzers.py BUILD_DIR --replay [TARGET ...]      each input of fuzz/regressions/<target>/ once (CTest)
"""
import argparse
import base64
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from tirvanta.pe_image import minimal_image
from tirvanta.promises import PROMISES
from tirvanta.test_authorities import Authority, TimeStampServer
from tirvanta.web_origin import PLACEHOLDER as WEB_ORIGIN

SOURCE_DIR = Path(__file__).resolve().parent.parent

REGRESSIONS_DIR = SOURCE_DIR / "fuzz" / "regressions"
TIMEOUT = 10  # seconds for one input; any longer is a hang
HOST_SWITCHES = PROMISES["host"]["switches"]


def small_setup():
    """A setup of a few kilobytes in the build's form: PE32+ headers, one read-only section with the
    two argument strings of a one-line body, a six-byte icon. Mutations of it reach every check of
    the reader far more often than those of a built setup."""
    header = "$name = 'Vimra Sardenio'\n$slug = 'VimraSardenio'\n$url = 'https://tirvanta.example/v'\n"
    icon = base64.b64encode(bytes([0, 0, 1, 0, 1, 0])).decode()
    body = "exit 0\n"
    scripts = (header + f"$remove = $false\n$iconBytes = '{icon}'\n" + body, header + "$remove = $true\n" + body)
    strings = b"".join((HOST_SWITCHES + base64.b64encode(s.encode("utf-16-le")).decode() + "\0").encode("utf-16-le")
                       for s in scripts)
    return minimal_image(".rdata", strings)


def signed_copy(setup):
    """`setup` signed by a throw-away root's leaf and time-stamped by the tests' own time-stamp authority on
    the loopback: mutations of it reach the reading of the signature's PKCS #7 and of its time stamp."""
    with tempfile.TemporaryDirectory() as scratch:
        root = Authority(scratch, "fuzz-root")
        certificate, key = root.code_signer("leaf", "/CN=Fuzz leaf")
        Path(scratch, "setup.exe").write_bytes(setup)
        time_stamps = TimeStampServer(root)
        try:
            subprocess.run(["osslsigncode", "sign", "-certs", certificate, "-key", key, "-ts", time_stamps.url,
                            "-in", "setup.exe", "-out", "signed.exe"],
                           cwd=scratch, check=True, capture_output=True, timeout=120)
        finally:
            time_stamps.stop()
        return Path(scratch, "signed.exe").read_bytes()


def setup_seeds(build_dir, seeds):
    """The built setups, truncations of them, a small setup in the same form and, when openssl and osslsigncode
    are at hand, a signed and time-stamped copy of it."""
    setups = sorted((build_dir / "setups").glob("*Setup.exe"))
    if not setups:
        sys.exit(f"no setups in {build_dir / 'setups'}; build them first")
    (seeds / "small-setup").write_bytes(small_setup())
    if shutil.which("openssl") and shutil.which("osslsigncode"):
        (seeds / "small-setup-signed").write_bytes(signed_copy(small_setup()))
    for setup in setups:
        data = setup.read_bytes()
        (seeds / setup.name).write_bytes(data)
        # In the DOS header, in the PE headers, in the middle of the data, one byte short.
        for cut in (0x40, 0x200, len(data) // 2, len(data) - 1):
            (seeds / f"{setup.stem}-{cut}").write_bytes(data[:cut])


def profile_seeds(build_dir, seeds):
    """Each profiles/<slug>/profile.txt behind the default web origin and the folder's name."""
    for profile in sorted((SOURCE_DIR / "profiles").glob("*/profile.txt")):
        folder = profile.parent.name
        (seeds / folder).write_bytes(f"{WEB_ORIGIN}\n{folder}\n".encode() + profile.read_bytes())


TARGETS = {"read-setup": setup_seeds, "profile": profile_seeds}


def fresh(folder):
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir(parents=True)
    return folder


def run(target, build_dir, mode, amount):
    """(executions, new finding paths, libFuzzer's output) of one target."""
    work = build_dir / "fuzz-work" / target
    findings = work / "findings"
    findings.mkdir(parents=True, exist_ok=True)
    before = set(findings.iterdir())
    command = [str(build_dir / "fuzz" / f"{target}-fuzzer"), f"-timeout={TIMEOUT}",
               f"-artifact_prefix={findings}/"]
    if mode == "replay":
        return replay(target, command)
    seeds = fresh(work / "seeds")
    TARGETS[target](build_dir, seeds)
    # The first folder takes the new inputs; a counted run starts from the seeds alone.
    corpus = fresh(work / "corpus") if mode == "runs" else work / "corpus"
    corpus.mkdir(exist_ok=True)
    limit = ["-seed=1", f"-runs={amount}"] if mode == "runs" else [f"-max_total_time={amount}"]
    command += [*limit, "-print_final_stats=1", str(corpus), str(seeds)]
    result = run_fuzzer(command)
    counted = re.search(r"^stat::number_of_executed_units: (\d+)", result.stdout, re.MULTILINE)
    new_findings = sorted(set(findings.iterdir()) - before)
    if result.returncode != 0 and not new_findings:
        # A failure that left no input behind (the fuzzer itself could not run) still counts.
        new_findings = [Path(f"(exit status {result.returncode}, no input kept)")]
    return int(counted.group(1)) if counted else 0, new_findings, result.stdout


def replay(target, command):
    """Each regression input in a run of its own, so that a failure names its input."""
    inputs = sorted(p for p in (REGRESSIONS_DIR / target).glob("*") if p.is_file())
    failed, output = [], ""
    for path in inputs:
        result = run_fuzzer([*command, str(path)])
        if result.returncode != 0:
            failed.append(path)
            output += result.stdout
    return len(inputs), failed, output


def run_fuzzer(command):
    environment = dict(os.environ, UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1")
    return subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, errors="replace",
                          env=environment)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("build_dir", type=Path)
    mode = parser.add_mutually_exclusive_group(required=True)
    mode.add_argument("--seconds", type=int)
    mode.add_argument("--runs", type=int)
    mode.add_argument("--replay", action="store_true")
    parser.add_argument("targets", nargs="*", metavar="TARGET", help=", ".join(TARGETS) + " (default: all)")
    arguments = parser.parse_intermixed_args()
    unknown = set(arguments.targets) - set(TARGETS)
    if unknown:
        parser.error(f"no fuzz target {', '.join(sorted(unknown))}")
    kind, amount = (("seconds", arguments.seconds) if arguments.seconds is not None else
                    ("runs", arguments.runs) if arguments.runs is not None else ("replay", None))
    build_dir = arguments.build_dir.resolve()

    any_findings = False
    for target in arguments.targets or TARGETS:
        started = time.monotonic()
        executions, findings, output = run(target, build_dir, kind, amount)
        seconds = time.monotonic() - started
        print(f"{target:<12}{executions:>12,} executions in {seconds:6.1f} s "
              f"({executions / max(seconds, 0.001):>8,.0f}/s), {len(findings)} findings", flush=True)
        for finding in findings:
            print(f"  finding: {finding}")
        if findings:
            any_findings = True
            print(output[-6000:])
    return 1 if any_findings else 0


if __name__ == "__main__":
    sys.exit(main())
