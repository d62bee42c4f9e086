"""The types the binding's native modules test values against, under one
name each."""

file_type = file
bytes_ = str
unicode_ = unicode
