"""Stand-in for the script layer's display log: lines kept in memory."""

lines = []


def write(message, *values):
    """One log line, %-formatted when values are given."""
    if values:
        message = message % values
    lines.append(message)
