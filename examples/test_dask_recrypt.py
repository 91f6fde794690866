"""The Dask recipe on a LocalCluster of several worker processes and on a
scheduler with workers started on 127.0.0.1: every value of every file
checked, the rejects files' row numbers and messages, and no output put in
place while a value does not read."""
import csv
import json
import os
import signal
import subprocess
import sys
import time

import pytest

import corvell

distributed = pytest.importorskip("distributed", reason="python3-distributed is not installed")
import dask_recrypt  # noqa: E402

OLD_KEY = b"old key\0!"
NEW_KEY = b"n3w-k3y"
FILES = 6
ROWS = 1500
# (file, row) -> a value that does not read, and its message.
BAD = {
    (1, 10): ("DEDB143C0E2D3DCZ", "Error: not a Hex String"),
    (3, 1500): ("ABC", "Error: the cipher text does not end on a whole block"),
    (4, 1): (corvell.encrypt_hex(b"\x01\x02\x03", OLD_KEY).decode(), "Error: the decrypted value is not text"),
}


def plain(f, row):
    return "Zoë %d/%d, \tcustomer" % (f, row)


@pytest.fixture
def files(tmp_path):
    paths = []
    for f in range(FILES):
        path = tmp_path / f"part-{f}.csv"
        with open(path, "w", newline="", encoding="utf-8") as out:
            writer = csv.writer(out)
            writer.writerow(["id", "secret", "note"])
            for row in range(1, ROWS + 1):
                value = BAD.get((f, row), (None,))[0] or corvell.encrypt_hex(
                    plain(f, row).encode(), OLD_KEY).decode()
                writer.writerow([f"{f}-{row}", value, "a, \"quoted\" note"])
        paths.append(str(path))
    (tmp_path / "old.key").write_bytes(OLD_KEY + b"\n")
    (tmp_path / "new.key").write_bytes(NEW_KEY)
    return tmp_path, paths


def check_outputs(out, paths, decrypted):
    for f, path in enumerate(paths):
        with open(os.path.join(out, os.path.basename(path)), newline="", encoding="utf-8") as got:
            rows = list(csv.reader(got))
        assert rows[0] == ["id", "secret", "note"]
        assert len(rows) == ROWS + 1
        for row, (ident, secret, note) in enumerate(rows[1:], start=1):
            assert (ident, note) == (f"{f}-{row}", "a, \"quoted\" note")
            if (f, row) in BAD:
                assert secret == BAD[(f, row)][0]
            elif decrypted:
                assert secret == plain(f, row), (f, row)
            else:
                assert corvell.decrypt_hex(secret.encode(), NEW_KEY, strict=True) == \
                    plain(f, row).encode(), (f, row)
        with open(os.path.join(out, os.path.basename(path) + ".rejects.csv"), newline="") as got:
            rejects = list(csv.reader(got))
        assert rejects == [["row", "message"]] + [
            [str(row), message] for (g, row), (_, message) in sorted(BAD.items()) if g == f]


def test_on_a_local_cluster_of_worker_processes(files, capsys):
    folder, paths = files
    common = ["--column", "secret", "--old-key-file", str(folder / "old.key"), "--workers", "3"]

    # A reject: nothing put in place.
    status = dask_recrypt.main([str(folder / "refused")] + paths + common +
                               ["--new-key-file", str(folder / "new.key")])
    assert status == dask_recrypt.FAILED
    assert sorted(os.listdir(folder / "refused")) == sorted(
        os.path.basename(p) + ".rejects.csv" for p in paths)

    status = dask_recrypt.main([str(folder / "rekeyed")] + paths + common +
                               ["--new-key-file", str(folder / "new.key"), "--skip-rejects"])
    assert status == dask_recrypt.LEFT_UNCHANGED
    check_outputs(folder / "rekeyed", paths, decrypted=False)

    status = dask_recrypt.main([str(folder / "plain")] + paths + common +
                               ["--decrypt", "--skip-rejects", "--text-check", "utf-8"])
    assert status == dask_recrypt.LEFT_UNCHANGED
    check_outputs(folder / "plain", paths, decrypted=True)
    out, _ = capsys.readouterr()
    assert out.splitlines()[-1] == f"{FILES * ROWS - len(BAD)} converted, {len(BAD)} left unchanged"


def listening_addresses(sessions):
    """The addresses that the processes of these sessions listen on (TCP,
    IPv4 and IPv6; 127.0.0.1 for IPv6's loopback and v4-mapped loopback)."""
    listening = {}
    for table, width in (("tcp", 8), ("tcp6", 32)):
        with open(f"/proc/net/{table}") as lines:
            for line in list(lines)[1:]:
                fields = line.split()
                if fields[3] == "0A":  # LISTEN
                    listening[fields[9]] = fields[1].split(":")[0].rjust(width, "0")
    names = {"0100007F": "127.0.0.1", "00000000000000000000000001000000": "127.0.0.1",
             "0000000000000000FFFF00000100007F": "127.0.0.1"}
    found = set()
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            if os.getsid(int(pid)) not in sessions:
                continue
            for fd in os.listdir(f"/proc/{pid}/fd"):
                link = os.readlink(f"/proc/{pid}/fd/{fd}")
                if link.startswith("socket:[") and link[8:-1] in listening:
                    found.add(names.get(listening[link[8:-1]], listening[link[8:-1]]))
        except OSError:
            continue
    return found


@pytest.fixture
def scheduler(tmp_path):
    """A scheduler and two worker processes on 127.0.0.1, on free ports of
    their choosing; stopped, with all their processes, when the test ends."""
    scheduler_file = tmp_path / "scheduler.json"
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(
        [os.path.dirname(os.path.abspath(__file__))] + sys.path))
    processes = [subprocess.Popen(
        [sys.executable, "-m", "distributed.cli.dask_scheduler", "--host", "127.0.0.1",
         "--port", "0", "--dashboard-address", "127.0.0.1:0", "--scheduler-file", str(scheduler_file)],
        env=env, start_new_session=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)]
    try:
        deadline = time.monotonic() + 60
        while not scheduler_file.exists() and time.monotonic() < deadline:
            time.sleep(0.1)
        address = json.loads(scheduler_file.read_text())["address"]
        assert address.startswith("tcp://127.0.0.1:")
        processes.append(subprocess.Popen(
            [sys.executable, "-m", "distributed.cli.dask_worker", address, "--host", "127.0.0.1",
             "--nworkers", "2", "--nthreads", "1", "--dashboard-address", "127.0.0.1:0",
             "--local-directory", str(tmp_path / "workers")],
            env=env, start_new_session=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        with distributed.Client(address) as client:
            client.wait_for_workers(2, timeout=60)
        # Their HTTP servers too: distributed binds those to every interface
        # unless given an address.
        assert listening_addresses({p.pid for p in processes}) <= {"127.0.0.1"}
        yield address
    finally:
        for process in reversed(processes):
            try:
                os.killpg(process.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
        for process in processes:
            try:
                process.wait(timeout=20)
            except subprocess.TimeoutExpired:
                os.killpg(process.pid, signal.SIGKILL)
                process.wait()


def test_against_a_scheduler_address(files, scheduler):
    folder, paths = files
    status = dask_recrypt.main([str(folder / "rekeyed")] + paths + [
        "--column", "secret", "--old-key-file", str(folder / "old.key"),
        "--new-key-file", str(folder / "new.key"), "--scheduler", scheduler, "--skip-rejects"])
    assert status == dask_recrypt.LEFT_UNCHANGED
    check_outputs(folder / "rekeyed", paths, decrypted=False)
