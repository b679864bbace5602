"""The one exception by which a tool refuses, and the one line it is printed as: every tool says what is wrong
in a line of its own name and the reason, and ends with status 1."""


class Refusal(Exception):
    """What is wrong, in one line."""


def one_line(text):
    """`text` with its line breaks and runs of blanks made single blanks: a reason from another program fits
    the refusal's one line."""
    return " ".join(str(text).split())
