#!/usr/bin/python3
"""Runs a command and prints "SECONDS PEAK_KIB": its wall-clock time and the peak resident
memory of the process (ru_maxrss from wait4). Exits with the command's exit status.

Usage: swarm_measure.py TIMEOUT_SECONDS COMMAND [ARGUMENTS...]"""
import os
import signal
import subprocess
import sys
import time


def main():
    timeout = float(sys.argv[1])
    command = sys.argv[2:]
    start = time.monotonic()
    # The program talks on our standard error; standard output carries only the measurement.
    child = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=sys.stderr)
    while True:
        pid, status, usage = os.wait4(child.pid, os.WNOHANG)
        if pid == child.pid:
            break
        if time.monotonic() - start > timeout:
            child.kill()
            os.wait4(child.pid, 0)
            print("timed out after %.0f s" % timeout, file=sys.stderr)
            return 124
        time.sleep(0.01)
    elapsed = time.monotonic() - start
    print("%.3f %d" % (elapsed, usage.ru_maxrss))
    if os.WIFSIGNALED(status):
        return 128 + os.WTERMSIG(status)
    return os.WEXITSTATUS(status)


if __name__ == "__main__":
    signal.signal(signal.SIGINT, signal.SIG_DFL)
    sys.exit(main())
