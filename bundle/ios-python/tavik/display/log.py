"""Stand-in for the script layer's developer log: lines kept in memory, so
tests can read what was logged (or replace write to watch the calls)."""

lines = []


def write(message, *values):
    """One log line, %-formatted when values are given."""
    if values:
        message = message % values
    lines.append(message)


def exception():
    """Records the exception being handled."""
