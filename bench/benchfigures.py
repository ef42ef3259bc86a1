"""What every benchmark prints around its figures: the command as run, the date and time read
from the clock at the run, the load of the machine, and each figure as the median of its
rounds with the lowest and highest (never one chosen round)."""
import datetime
import os
import shlex
import statistics
import sys

MIN_ROUNDS = 3


def rounds_from(argv_value, default=MIN_ROUNDS):
    rounds = int(argv_value) if argv_value is not None else default
    if rounds < MIN_ROUNDS:
        raise SystemExit("at least %d rounds: a median of fewer is the best or the worst run" % MIN_ROUNDS)
    return rounds


def now():
    return datetime.datetime.now().astimezone().strftime("%Y-%m-%d %H:%M:%S %Z")


def load():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def header(rounds):
    command = " ".join(shlex.quote(a) for a in [os.path.relpath(sys.argv[0])] + sys.argv[1:])
    print("== %s" % command)
    print("== started %s, %d rounds, %d cores, load average %s" % (now(), rounds, os.cpu_count(), load()), flush=True)


def footer():
    print("== finished %s, load average %s" % (now(), load()), flush=True)


def spread(values, form="%.1f"):
    """'median (min–max, n rounds)' of the values."""
    values = list(values)
    return "%s (min %s, max %s, %d rounds)" % (form % statistics.median(values), form % min(values),
                                              form % max(values), len(values))
