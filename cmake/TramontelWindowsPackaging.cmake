# The Windows build's portable folder and packages: filled in below.
