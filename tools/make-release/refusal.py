"""The one exception of the release's refusals, and the one line it is printed as."""


class Refusal(Exception):
    """Why the release stops, in one line."""


def one_line(text):
    return " ".join(str(text).split())
