# Stand-in for the script layer's screen machinery that the style system
# tells to start over.

prepared = True


def prepare_screens():
    global prepared
    prepared = True
