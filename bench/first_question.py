"""Measures, on the engine (the Windows build of PowerShell under Wine, as the engine tests run it), how long a
user waits for a setup's first question, and prints the figures (docs/benchmarks.md); no test times it. Each run
ends at its question, answered No: the setup changes nothing.

    make bench BENCH=first_question [BENCH_OPTIONS='--setup EXE --pairs N --runs N --rig DIR | --work DIR']

With --rig the runs go into that running engine rig of Dewi's Windows; otherwise a display and a prefix of
their own are made in WORK/rig (default build/bench/rig) and stopped at the end.
"""
import argparse
import base64
import statistics
import subprocess
import sys
import time
from pathlib import Path, PureWindowsPath

from tirvanta import inspected_setup
from tirvanta.machine import SCRIPT_SECONDS, Machine, make_engine_rig
from tirvanta.promises import box
from tirvanta.refusal import Refusal
from tirvanta.wine_rig import (POWERSHELL, Rig, RigError, find_windows, stop, stop_display, stop_prefix,
                               wait_until)

ROOT = Path(__file__).resolve().parent.parent

BUILD = ROOT / "build"
# The script that only loads the dialog library and shows a box, as the setup's first question does.
DIALOG_ONLY = """Add-Type -AssemblyName System.Windows.Forms
$null = [Windows.Forms.MessageBox]::Show('{text}', '{caption}', 'YesNo', 'Question')
"""
# Where the runs of other scripts find their command lines, and the statement-by-statement run finds the
# setup's script and leaves its readings.
TIMED_FOLDER = PureWindowsPath(r"C:\first-question")
SYSTEM_FOLDER = PureWindowsPath(r"C:\windows\system32")
# Runs the script in C:\first-question\install.ps1 one top-level statement after the other, and those of its
# guarded section, up to the one that shows the question; before that one it writes one line per statement:
# its ticks, the modules it loaded first, its first line. Only .NET calls and the language before the first
# statement: a command would load a module before the script's own first statement does.
TIMED_RUNNER = r"""
$timedText = [IO.File]::ReadAllText('C:\first-question\install.ps1')
$timedAst = [Management.Automation.Language.Parser]::ParseInput($timedText, [ref]$null, [ref]$null)
$timedSteps = [Collections.Generic.List[object]]::new()
foreach ($timedStatement in $timedAst.EndBlock.Statements) {
    $timedInner = if ($timedStatement -is [Management.Automation.Language.TryStatementAst]) {
        $timedStatement.Body.Statements } else { , $timedStatement }
    foreach ($timedPart in $timedInner) {
        $timedSteps.Add([pscustomobject]@{ Text = $timedPart.Extent.Text
            Block = [scriptblock]::Create($timedPart.Extent.Text)
            Question = $timedPart.Extent.Text -match 'MessageBox\]::Show\(\$text' -and
                $timedPart.Extent.Text -notmatch '^if \(\$remove\)' })
    }
}
$timedLines = [Collections.Generic.List[string]]::new()
$timedModules = @{}
foreach ($timedStep in $timedSteps) {
    if ($timedStep.Question) {
        [IO.File]::WriteAllLines('C:\first-question\steps.txt', $timedLines)
        . $timedStep.Block
        break
    }
    $timedClock = [Diagnostics.Stopwatch]::StartNew()
    . $timedStep.Block
    $timedTicks = $timedClock.Elapsed.Ticks
    $timedNew = @(foreach ($timedModule in Get-Module) {
        if (-not $timedModules[$timedModule.Name]) { $timedModules[$timedModule.Name] = $true; $timedModule.Name } })
    $timedLines.Add(('{0}|{1}|{2}' -f $timedTicks, ($timedNew -join ','), ($timedStep.Text -split "`n")[0].Trim()))
}
"""


class Run:
    """A way to start a script host: the Wine command and the folder it starts in."""
    def __init__(self, command, folder):
        self.command = command
        self.folder = folder


def setup_run(machine, setup):
    """The setup, started from its folder as a user starts it."""
    return Run([setup], machine.path(PureWindowsPath(setup).parent))


def host_run(machine, arguments, script, name):
    """The script host on `script`, with the switches of the setup's argument string, started as the setup's
    launcher starts it: the quoted host path and the argument string, no console window, the system folder."""
    switches = arguments.split("-EncodedCommand")[0]
    encoded = base64.b64encode(script.encode("utf-16-le")).decode("ascii")
    line = machine.rig.unix_path(TIMED_FOLDER / f"{name}.txt")
    line.parent.mkdir(parents=True, exist_ok=True)
    line.write_text(f'"{POWERSHELL}" {switches}-EncodedCommand {encoded}', encoding="ascii")
    return Run([machine.programs / "start-command-line.exe", "--no-window", TIMED_FOLDER / f"{name}.txt"],
               machine.path(SYSTEM_FOLDER))


def time_to_box(machine, run, caption):
    """Starts `run` under Wine; the seconds until a box captioned `caption` is on the display. Answers it No
    and waits until every script host has ended."""
    rig = machine.rig
    started = time.monotonic()
    process = rig.start(["wine", *run.command], cwd=run.folder)
    try:
        windows = []
        host_runs = machine.script_host_runs()
        wait_until(lambda: windows.extend(find_windows(rig, caption, shown=True)) or windows or not host_runs(),
                   SCRIPT_SECONDS)
        if not windows:
            raise Refusal(f"no box captioned {caption!r} came; the end of the rig's log:\n{rig.log_tail()}")
        seconds = time.monotonic() - started
        machine.boxes.answer(machine.boxes.read(windows[0], caption), "No")
        if not wait_until(lambda: process.poll() is not None and not rig.prefix_processes(str(POWERSHELL)),
                          SCRIPT_SECONDS):
            raise Refusal(f"the script host did not end after its box; the end of the rig's log:\n{rig.log_tail()}")
    finally:
        stop(process)
    return seconds


def median_line(label, values, unit="s"):
    return (f"  {label:<46}median {statistics.median(values):6.2f} {unit}   "
            f"(min {min(values):.2f}, max {max(values):.2f})")


def measure_wait(machine, setup, arguments, caption, pairs):
    """From the setup's start to its question box on screen, against the same script host started with the same
    switches on a script that only loads the dialog library and shows a box, started as the setup's launcher
    starts it (without a console window, in the system folder, by start-command-line.exe): the two runs of each
    pair one right after the other, in turns (the setup first in every other pair), after one run of both that
    is not counted. Prints and returns both medians."""
    text = box("installQuestion", name=caption)["text"]
    dialog_only = DIALOG_ONLY.format(text=text.replace("'", "''"), caption=caption.replace("'", "''"))
    runs = {"setup": setup_run(machine, setup), "dialog only": host_run(machine, arguments, dialog_only, "dialog-only")}
    # Not counted: the first start reads the host's files from disk.
    for command in runs.values():
        time_to_box(machine, command, caption)
    times = {name: [] for name in runs}
    for pair in range(pairs):
        order = list(runs) if pair % 2 == 0 else list(reversed(runs))
        for name in order:
            times[name].append(time_to_box(machine, runs[name], caption))
        print(f"  pair {pair + 1:>2}: setup {times['setup'][-1]:.2f} s, dialog only {times['dialog only'][-1]:.2f} s",
              flush=True)
    setup_median, dialog_median = (statistics.median(times[name]) for name in runs)
    print(median_line("setup start to its question on screen", times["setup"]))
    print(median_line("same host and switches, dialog library only", times["dialog only"]))
    print(f"  ratio {setup_median / dialog_median:.2f} (setup / dialog only), {pairs} pairs")
    return setup_median, dialog_median


def measure_statements(machine, script, arguments, caption, runs):
    """From the script's first statement to the call that shows the question: the setup's own install script,
    run by the same host with the same switches, one statement after the other with a clock read between them
    (each statement parsed beforehand, as the host parses the whole script before it runs it). Prints the median
    of each statement and of the whole, the costliest first, with the PowerShell modules that each one loaded
    first (the host loads a module at the first use of one of its commands)."""
    folder = machine.rig.unix_path(TIMED_FOLDER)
    (folder / "install.ps1").write_text(script, encoding="utf-8")
    timed = host_run(machine, arguments, TIMED_RUNNER, "timed")
    readings = []
    for _ in range(runs):
        (folder / "steps.txt").unlink(missing_ok=True)
        time_to_box(machine, timed, caption)
        lines = (folder / "steps.txt").read_text(encoding="utf-8-sig").splitlines()
        readings.append([line.split("|", 2) for line in lines])
    if len({len(steps) for steps in readings}) != 1:
        raise Refusal("the runs went through different statements")
    steps = []
    for index, first in enumerate(readings[0]):
        milliseconds = statistics.median(int(run[index][0]) / 10_000 for run in readings)
        steps.append((milliseconds, first[2], first[1]))
    total = [sum(int(step[0]) for step in run) / 10_000 for run in readings]
    print(f"  first statement to the call that shows the question: median {statistics.median(total):.0f} ms "
          f"over {runs} runs (min {min(total):.0f}, max {max(total):.0f}), {len(steps)} statements")
    print(f"  {'ms':>7}  {'modules loaded first':<34}statement")
    for milliseconds, text, modules in sorted(steps, reverse=True)[:10]:
        print(f"  {milliseconds:7.1f}  {modules or '-':<34}{text[:72]}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--setup", type=Path, default=BUILD / "setups" / "VimraSardenioSetup.exe")
    parser.add_argument("--pairs", type=int, default=10, help="pairs of runs to time (at least 10)")
    parser.add_argument("--runs", type=int, default=5, help="statement-by-statement runs")
    parser.add_argument("--rig", type=Path, help="a running engine rig of Dewi's Windows to run in")
    parser.add_argument("--work", type=Path, default=BUILD / "bench", help="where a rig of this run's own goes")
    parser.add_argument("--test-programs", type=Path, default=BUILD / "setups" / "test-programs")
    parser.add_argument("--inspector", type=Path, default=BUILD / "inspect-setup")
    parser.add_argument("--wine-dlls", type=Path, default=BUILD / "tests" / "engine" / "wine-dlls")
    args = parser.parse_args()
    if args.pairs < 10:
        parser.error("--pairs must be at least 10")
    for name in "setup", "work", "test_programs", "inspector", "wine_dlls":
        setattr(args, name, getattr(args, name).resolve())

    described = inspected_setup.describe(args.inspector, [args.setup])[0]
    extracted = inspected_setup.extract(args.inspector, args.setup)
    rig = None
    try:
        rig = Rig(args.rig) if args.rig else make_engine_rig(args.work / "rig", args.test_programs, args.wine_dlls)
        machine = Machine(rig.dir, args.test_programs)
        app = machine.app(described["name"], described["slug"], described["url"])
        machine.reset([app])
        machine.stage()
        setup = machine.download(args.setup)
        machine.rig.fresh_folder(TIMED_FOLDER)
        print(f"{args.setup.name} on the engine ({POWERSHELL.name} under Wine), Windows user {rig.user}")
        print("1. setup start to its first question on screen, against the dialog library alone")
        measure_wait(machine, setup, extracted.arguments["install"], app.name, args.pairs)
        print("2. the script's first statement to its first question")
        measure_statements(machine, extracted.scripts["install"], extracted.arguments["install"], app.name,
                           args.runs)
        machine.reset([app])
    except (Refusal, RigError, subprocess.TimeoutExpired) as error:
        sys.exit(f"first_question: {error}")
    finally:
        if rig is not None and not args.rig:
            stop_prefix(rig)
            stop_display(rig)
    return 0


if __name__ == "__main__":
    sys.exit(main())
