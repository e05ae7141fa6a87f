"""soft_check.py - checks for a test script that runs many cases in one
process (the command-line tests, the wheel's route): a check that fails is
noted and the run goes on, so one run says every fault, and the script's
exit status is whether anything was noted."""

FAILURES = []


def check(condition, message, say=False):
    """Notes `message` unless `condition` holds (with `say`, printed at once
    too); returns `condition`, so a case can stop where going on is moot."""
    if not condition:
        FAILURES.append(message)
        if say:
            print("FAIL:", message)
    return condition
