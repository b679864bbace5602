"""The sandbox a sign command runs in, made by bubblewrap: the trees and the release folder read-only but for
the folder with the copy it signs, the rest of the machine as the publisher has it, and a PID namespace of its
own, so that every process it starts ends when it ends."""
import json
import os
import select
import shutil
import subprocess
import time
from dataclasses import dataclass
from pathlib import Path

from tirvanta.refusal import Refusal

# What is read of bubblewrap's report of the namespace's first process.
TEXT_LIMIT = 64 * 1024
# Trying whether the machine can make the namespaces ends within this.
TRY_SECONDS = 120


@dataclass
class Sandbox:
    """Where a sign command runs: every folder of `read_only` is read-only to it but `own`, below one of them,
    and the rest of the machine is as the publisher has it (a signing client's token cache, the network, a USB
    token's devices). In a PID namespace of its own, every process it starts ends when it ends."""
    read_only: tuple
    own: Path

    def command(self, command, info_fd):
        """`command` run in the sandbox by bubblewrap, which writes the namespace's first process to info_fd."""
        binds = [word for folder in self.read_only for word in ("--ro-bind", folder, folder)]
        return ["bwrap", "--dev-bind", "/", "/", *binds, "--bind", str(self.own), str(self.own),
                "--proc", "/proc", "--unshare-pid", "--die-with-parent", "--info-fd", str(info_fd),
                "--chdir", str(self.own), "--", *command]


def check_sandbox():
    """Refuses, in one line, to run a sign command where no sandbox can be made for it."""
    if shutil.which("bwrap") is None:
        raise Refusal("TIRVANTA_SIGN_COMMAND runs in a sandbox, which needs bubblewrap: apt-get install bubblewrap")
    tried = subprocess.run(["bwrap", "--dev-bind", "/", "/", "--unshare-pid", "--die-with-parent", "--", "true"],
                           stdin=subprocess.DEVNULL, capture_output=True, timeout=TRY_SECONDS)
    if tried.returncode != 0:
        reason = tried.stderr.decode("utf-8", "replace").strip().splitlines()[-1:] or ["no reason given"]
        raise Refusal(f"TIRVANTA_SIGN_COMMAND is not run: this machine cannot make the namespaces of its sandbox "
                      f"({reason[0]})")


def sandbox_init(info, deadline):
    """A pidfd of the first process of a sandbox's PID namespace, from what bubblewrap writes on the pipe
    `info` once it has started it; None when it wrote nothing by `deadline` (time.monotonic()). Killing that
    process ends every process of the namespace. The first process holds the pipe open while it runs, so the
    text is read up to its end, not to the pipe's."""
    text = b""
    while len(text) < TEXT_LIMIT:
        ready, _, _ = select.select([info], [], [], max(0.0, deadline - time.monotonic()))
        chunk = os.read(info, TEXT_LIMIT) if ready else b""
        if not chunk:
            return None
        text += chunk
        try:
            return os.pidfd_open(json.loads(text)["child-pid"])
        except ValueError:
            continue  # not all of it yet
        except (KeyError, TypeError, ProcessLookupError):
            return None
    return None
