"""The Python code that the tools, the tests, the benchmarks and the fuzzers share, imported by name: make and
the tests' registration put this folder on PYTHONPATH."""
