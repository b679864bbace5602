"""Runs commands with a folder that is a file system of its own, a tmpfs of a
given size, as on a disk with little room left: in a user and mount namespace
of its own (no root needed, nothing outside sees the file system), which ends
with the last command.

    small_disk.py JOB_JSON

The job names the size ("size", as mount's tmpfs option takes it, such as
"220k"), the folder ("folder", made if missing), the commands ("steps", each
{"argv": [...], "env": {...}}) and the file to write the result to ("out"): for
each step its exit status, output and error output, and then each file below
the folder with the SHA-256 of its bytes.
"""
import hashlib
import json
import subprocess
import sys
from pathlib import Path


def folder_files(folder):
    """{path relative to the folder: SHA-256} of every file below it, hidden ones included."""
    return {str(path.relative_to(folder)): hashlib.sha256(path.read_bytes()).hexdigest()
            for path in sorted(folder.rglob("*")) if path.is_file()}


def run_job(job):
    folder = Path(job["folder"])
    folder.mkdir(parents=True, exist_ok=True)
    subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={job['size']}", "tmpfs", str(folder)], check=True,
                   timeout=60)
    steps = []
    for step in job["steps"]:
        result = subprocess.run(step["argv"], env=step["env"], capture_output=True, text=True, timeout=300)
        steps.append({"status": result.returncode, "stdout": result.stdout, "stderr": result.stderr,
                      "files": folder_files(folder)})
    return steps


def run_on_small_disk(size, folder, steps, work):
    """Runs `steps` with `folder` a tmpfs of `size`; returns what run_job gives for each."""
    job_file, out = Path(work) / "small-disk-job.json", Path(work) / "small-disk-result.json"
    out.unlink(missing_ok=True)
    job_file.write_text(json.dumps({"size": size, "folder": str(folder), "steps": steps, "out": str(out)}))
    namespace = subprocess.run(["unshare", "--user", "--map-root-user", "--mount", sys.executable,
                                str(Path(__file__).resolve()), str(job_file)], capture_output=True, text=True,
                               timeout=600)
    if namespace.returncode != 0:
        raise RuntimeError(f"small_disk.py ended with {namespace.returncode}: {namespace.stderr}")
    return json.loads(out.read_text())


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    job = json.loads(Path(sys.argv[1]).read_text())
    Path(job["out"]).write_text(json.dumps(run_job(job)))
