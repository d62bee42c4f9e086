# Stand-in for the script layer's exported functions that the style system
# calls.

restarts = 0


def restart_interaction():
    global restarts
    restarts += 1
