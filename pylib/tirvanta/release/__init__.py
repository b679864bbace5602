"""The release step's modules, one job each (docs/signing.md lists them); tools/make-release/make_release.py is
their entry, and the release tests read the same rules from here."""
