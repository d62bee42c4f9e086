"""The types the binding's native modules test values against, under one
name each."""

file_type = file
bytes_ = str
unicode_ = unicode


def filesystem_encode(name):
    """A Unicode file name as the byte string the file system takes."""
    return name.encode("utf-8")
