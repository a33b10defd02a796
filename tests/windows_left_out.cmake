# Cases of the suite that are about a Linux facility (FIFOs, devices such as /dev/zero and
# /dev/full, symbolic links, file modes and root, resource limits, mounts, XDG folders, file
# names that are not valid text): left out of the Windows suite, where those facilities do not
# exist. Windows facilities have Windows tests of their own. One list per test program, in
# GoogleTest's filter patterns.
