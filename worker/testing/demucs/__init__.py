"""Test-only stand-in of the separator package (Demucs is not packaged for Debian): `demucs.apply` and
`demucs.hf` run the models of `zorvane_testmodels`. Release builds never carry it."""
