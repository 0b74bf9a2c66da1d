# Sourced by the test, fuzz and benchmark scripts.
#
# JACK keeps its sockets, shared memory, table of servers and a metadata
# database in /dev/shm. Every client, even one that finds no server, opens
# that database and takes its lock; a process that dies while holding the
# lock (killed, or ended by exit() while another of its threads opens a
# client) leaves it held for good, and from then on every JACK client opened
# on that /dev/shm waits forever. Runs of tests, fuzzers and benchmarks start
# and end thousands of such processes, and other JACK users may share the
# machine: each run keeps JACK's files to itself so that neither side can
# stop the other.

# in_private_jack_files COMMAND [ARGUMENT...]
# Runs COMMAND with a private, empty /dev/shm (a mount namespace of its own)
# and returns its exit status. Needs root; otherwise COMMAND runs with the
# shared /dev/shm, after a warning. Nothing else about the command changes:
# it keeps its user, its files and its network.
in_private_jack_files() {
  if [[ $(id -u) -eq 0 ]] && unshare --mount --propagation private true 2>/dev/null; then
    unshare --mount --propagation private /bin/sh -c \
      'mount -t tmpfs -o mode=1777,nosuid,nodev tramontel-jack /dev/shm && exec "$@"' \
      sh "$@"
  else
    echo "note: JACK's files in /dev/shm are shared with the rest of the machine" \
      "(a private /dev/shm needs root)" >&2
    "$@"
  fi
}
