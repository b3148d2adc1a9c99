"""The service's process as the clients watch it: its figures from /proc and its log folder."""
import argparse
import glob
import os


def alive(pid):
    """Whether the process runs (a zombie does not)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            state = f.read().rsplit(")", 1)[1].split()[0]
        return state not in ("Z", "X")
    except FileNotFoundError:
        return False


def status(pid, key, default=None):
    """The number of a line of /proc/PID/status (VmRSS, VmHWM: KiB; Threads); `default` when
    there is no such line, or an error without one."""
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    if default is None:
        raise RuntimeError(f"no {key} for process {pid}")
    return default


def rss_kib(pid):
    return status(pid, "VmRSS")


def open_fds(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


def cpu_seconds(pid):
    """User plus system CPU time of a process, from /proc; 0 without a process."""
    if not pid:
        return 0.0
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def log_folder(home):
    """Where the service with this HOME writes its logs and crash reports."""
    return os.path.join(home, ".Brem", "logs")


def log_files(logs):
    return sorted(glob.glob(os.path.join(logs, "*.log")))


def crash_reports(logs):
    return sorted(glob.glob(os.path.join(logs, "BremCrashReport-*.dmp")))


def arguments(description):
    """A parser for the arguments of a client that watches a running service, PORT --pid PID
    [--home DIR] (DIR: the service's HOME, by default this one's), to which it adds its own."""
    parser = argparse.ArgumentParser(description=description,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("port", type=int)
    parser.add_argument("--pid", type=int, required=True)
    parser.add_argument("--home", default=os.environ.get("HOME", ""), help="the service's HOME")
    return parser
