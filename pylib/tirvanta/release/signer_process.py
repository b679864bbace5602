"""Runs a signer, or a check of its key, as a child of its own: in a session of its own with no terminal to
ask on, within a time limit after which everything it started is ended, the password or PIN handed over on a
pipe and nowhere else."""
import contextlib
import os
import signal
import subprocess
import time
from dataclasses import dataclass

from tirvanta.release.sandbox import sandbox_init

# A signer asked to end gets this long before it is killed.
KILL_GRACE_SECONDS = 10


@dataclass(frozen=True)
class PasswordPipe:
    """Stands in a command line for the path of the pipe that hands over the password, after `prefix`: a word of
    its own kind, which no path or setting can be taken for."""
    prefix: str = ""


def end_group(process):
    """Ends the process group that `process` leads: all that a signer started and left running too."""
    try:
        os.killpg(process.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


def run_signer(command, env, timeout, cwd, output, password=None, sandbox=None):
    """Runs a signer in a session of its own, in `sandbox` if given, with no terminal to ask on (a missing
    password fails rather than prompting), its output into `output`, the password on a pipe as /dev/fd/N in
    place of a PasswordPipe word. Returns its exit status, or None when it ran past `timeout` seconds;
    either way, everything it started is ended with it."""
    deadline = time.monotonic() + timeout
    pass_fds = []
    if password is not None:
        read_end, write_end = os.pipe()
        os.write(write_end, password)
        os.close(write_end)
        pass_fds.append(read_end)
        command = [f"{word.prefix}/dev/fd/{read_end}" if isinstance(word, PasswordPipe) else word
                   for word in command]
    info = None
    if sandbox is not None:
        info, info_write_end = os.pipe()
        command = sandbox.command(command, info_write_end)
        pass_fds.append(info_write_end)
    init = None
    try:
        try:
            process = subprocess.Popen(command, env=env, cwd=cwd, stdin=subprocess.DEVNULL, stdout=output,
                                       stderr=subprocess.STDOUT, pass_fds=pass_fds, start_new_session=True)
        finally:
            for fd in pass_fds:
                os.close(fd)
        try:
            if info is not None:
                init = sandbox_init(info, deadline)
            return process.wait(max(0.0, deadline - time.monotonic()))
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGTERM)
            try:
                process.wait(KILL_GRACE_SECONDS)
            except subprocess.TimeoutExpired:
                pass
            return None
        finally:
            # The namespace's first process first: bubblewrap ends once every process of the namespace has.
            if init is not None:
                with contextlib.suppress(ProcessLookupError):
                    signal.pidfd_send_signal(init, signal.SIGKILL)
            end_group(process)
            process.wait()
    finally:
        for fd in init, info:
            if fd is not None:
                os.close(fd)
