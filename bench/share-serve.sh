#!/usr/bin/env bash
# A network share of a directory of this machine, for benchmarks and trials
# on a share: an sshd of its own on the loopback, reached through a relay
# that delays every byte (bench/DelayRelay.cpp; the kernel has no netem),
# mounted with sshfs. Every create, open, link, rename, stat and close on the
# mount is then a round trip over the delayed link, as on a file server.
#
#   bench/share-serve.sh up STATE DIR MOUNTPOINT [--delay MS] [--relay PROGRAM]
#   bench/share-serve.sh remount STATE     unmount and mount again (cold caches)
#   bench/share-serve.sh down STATE        unmount, stop sshd and the relay,
#                                          remove STATE (keys and all)
#   bench/share-serve.sh check             only whether this machine can (exit
#                                          0, or 77 with the reason)
#
# STATE is a directory that must not exist yet: `up` makes it (mode 700) and
# keeps there the keys it makes for this share alone, sshd's configuration
# and log, the process ids and the relay's counts (STATE/relay.stats: one
# line per connection, "up SENDS BYTES down SENDS BYTES"; a mount is one
# connection, so `remount` ends a line). --delay is the one-way delay in
# milliseconds (default 0; 0.25 is a quarter of a millisecond; the relay is
# in the path either way). DIR is served as it is (the sftp server runs as
# root, so the share's files are root's); MOUNTPOINT must be an empty
# directory. --relay names a built quillmark-delayrelay; by default the one
# in build-bench/bench/, built there (Release) when missing.
#
# Everything listens on 127.0.0.1 only, sshd takes only the key made for this
# share, and logs in only root to an sftp server (no shell, no forwarding).
# `up` that fails part way takes down what it made, and says why; `down` is
# safe to call twice and after a failed `up`. A caller tears the share down
# on every way out, e.g.
#
#   bench/share-serve.sh up /run/q-share /srv/vol /mnt/q-share --delay 0.25
#   trap 'bench/share-serve.sh down /run/q-share' EXIT INT TERM
#
# Needs root, FUSE (/dev/fuse), sshd and sshfs (scripts/setup installs
# openssh-server and sshfs); without them it says why and exits 77.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
me="share-serve.sh"

usage() {
  sed -n '2,/^set -euo/p' "$0" | sed -e '$d' -e 's/^# \{0,1\}//'
  exit "${1:-0}"
}
skip() { echo "$me: SKIPPED: $*" >&2; exit 77; }
die() { echo "$me: $*" >&2; exit 1; }

# ---- What the share needs of the machine, each missing piece named
preflight() {
  [ "$(id -u)" = 0 ] || skip "needs root (sshd of its own, a FUSE mount)"
  [ -c /dev/fuse ] || skip "no FUSE on this machine (/dev/fuse is missing)"
  [ -x /usr/sbin/sshd ] || skip "sshd is not installed (scripts/setup installs openssh-server)"
  command -v sshfs >/dev/null || skip "sshfs is not installed (scripts/setup installs it)"
  command -v ssh-keygen >/dev/null || skip "ssh-keygen is not installed (openssh-client)"
  command -v fusermount3 >/dev/null || command -v fusermount >/dev/null ||
    skip "fusermount is not installed (fuse3)"
}

relay_program() {
  local relay="$1"
  if [ -n "$relay" ]; then
    [ -x "$relay" ] || die "--relay $relay is not a program"
    echo "$relay"
    return
  fi
  local build="$root/build-bench"
  relay="$build/bench/quillmark-delayrelay"
  if [ ! -x "$relay" ]; then
    echo "$me: building quillmark-delayrelay in $build" >&2
    if [ ! -e "$build/CMakeCache.txt" ]; then
      cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLMARK_GUI=OFF \
        -DQUILLMARK_TESTS=OFF -DQUILLMARK_BENCH=ON >/dev/null
    fi
    cmake --build "$build" --target quillmark-delayrelay -j2 >/dev/null
  fi
  echo "$relay"
}

# A TCP port of the loopback that nothing listens on now.
free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# wait_for <seconds> <command...>: until the command succeeds, or false.
wait_for() {
  local tenths=$(($1 * 10))
  shift
  while ! "$@" 2>/dev/null; do
    tenths=$((tenths - 1))
    [ "$tenths" -gt 0 ] || return 1
    sleep 0.1
  done
}

alive() { [ -s "$1" ] && kill -0 "$(cat "$1")" 2>/dev/null; }

do_mount() {
  local state="$1"
  local dir mnt port
  dir="$(cat "$state/dir")"
  mnt="$(cat "$state/mountpoint")"
  port="$(cat "$state/relay.port")"
  # Only this share's key and host key count: no user configuration, no
  # agent, no password, no other known host. In a session of its own, as
  # sshd and the relay are: a Ctrl-C meant for the caller's program must not
  # reach the ssh under the mount (the share would be cut mid-run).
  setsid -w sshfs -p "$port" -F /dev/null \
    -o IdentityFile="$state/client_key" -o IdentitiesOnly=yes -o IdentityAgent=none \
    -o UserKnownHostsFile="$state/known_hosts" -o GlobalKnownHostsFile=/dev/null \
    -o StrictHostKeyChecking=yes -o BatchMode=yes -o PasswordAuthentication=no \
    "root@127.0.0.1:$dir" "$mnt" 2>>"$state/sshfs.log" ||
    { cat "$state/sshfs.log" >&2; return 1; }
  mountpoint -q "$mnt" || { echo "$me: sshfs returned but $mnt is no mount" >&2; return 1; }
}

do_unmount() {
  local mnt="$1"
  mountpoint -q "$mnt" 2>/dev/null || return 0
  fusermount3 -u "$mnt" 2>/dev/null || fusermount -u "$mnt" 2>/dev/null ||
    umount "$mnt" 2>/dev/null || umount -l "$mnt"
}

down() {
  local state="$1"
  [ -d "$state" ] || return 0
  [ -e "$state/.share-serve" ] || die "$state is not a share-serve state directory; left alone"
  if [ -s "$state/mountpoint" ]; then
    do_unmount "$(cat "$state/mountpoint")" || echo "$me: could not unmount $(cat "$state/mountpoint")" >&2
  fi
  local name pid
  for name in relay sshd; do
    if alive "$state/$name.pid"; then
      pid="$(cat "$state/$name.pid")"
      kill "$pid" 2>/dev/null || true
      wait_for 5 sh -c "! kill -0 $pid" || kill -9 "$pid" 2>/dev/null || true
    fi
  done
  rm -rf "$state"
}

up() {
  local state="" dir="" mnt="" delay=0 relay=""
  while [ $# -gt 0 ]; do
    case "$1" in
      --delay) delay="$2"; shift 2 ;;
      --relay) relay="$2"; shift 2 ;;
      -*) echo "$me: unknown option $1" >&2; usage 2 >&2 ;;
      *)
        if [ -z "$state" ]; then state="$1"
        elif [ -z "$dir" ]; then dir="$1"
        elif [ -z "$mnt" ]; then mnt="$1"
        else echo "$me: too many arguments" >&2; usage 2 >&2
        fi
        shift ;;
    esac
  done
  [ -n "$mnt" ] || usage 2 >&2
  preflight
  [[ "$delay" =~ ^[0-9]+(\.[0-9]+)?$ ]] || die "--delay $delay is not a number of milliseconds"
  [ -d "$dir" ] || die "$dir is not a directory"
  [ -d "$mnt" ] && [ -z "$(ls -A "$mnt")" ] || die "$mnt is not an empty directory"
  mountpoint -q "$mnt" && die "$mnt is a mount point already"
  dir="$(cd "$dir" && pwd -P)"
  mnt="$(cd "$mnt" && pwd -P)"
  relay="$(relay_program "$relay")"
  [ ! -e "$state" ] || die "$state exists already (a share is up there, or was not taken down)"
  mkdir -m 700 "$state"
  state="$(cd "$state" && pwd -P)"
  touch "$state/.share-serve"
  # From here on, a failure takes down what was made.
  trap 'status=$?; if [ $status -ne 0 ]; then down "$state"; fi' EXIT
  trap 'exit 130' INT TERM
  echo "$dir" >"$state/dir"
  echo "$mnt" >"$state/mountpoint"

  ssh-keygen -q -t ed25519 -N '' -C quillmark-share-host -f "$state/host_key"
  ssh-keygen -q -t ed25519 -N '' -C quillmark-share-client -f "$state/client_key"
  echo "restrict $(cat "$state/client_key.pub")" >"$state/authorized_keys"
  local sshport
  sshport="$(free_port)"
  cat >"$state/sshd_config" <<EOF
ListenAddress 127.0.0.1
Port $sshport
HostKey $state/host_key
PidFile none
AuthorizedKeysFile $state/authorized_keys
AuthenticationMethods publickey
PasswordAuthentication no
KbdInteractiveAuthentication no
PermitRootLogin prohibit-password
AllowUsers root
UsePAM no
AllowTcpForwarding no
AllowAgentForwarding no
X11Forwarding no
PermitTTY no
Subsystem sftp internal-sftp
ForceCommand internal-sftp
LogLevel ERROR
EOF
  # sshd wants its privilege separation directory (empty, root's), made
  # when missing and left in place: another sshd may be using it by the time
  # this share is taken down.
  if [ ! -d /run/sshd ]; then mkdir -m 755 /run/sshd; fi
  /usr/sbin/sshd -t -f "$state/sshd_config" 2>"$state/sshd.log" ||
    { cat "$state/sshd.log" >&2; die "sshd does not take the share's configuration"; }
  setsid /usr/sbin/sshd -D -e -f "$state/sshd_config" </dev/null >>"$state/sshd.log" 2>&1 &
  echo $! >"$state/sshd.pid"

  setsid "$relay" --listen 0 --to "$sshport" --delay "$delay" --port-file "$state/relay.port" \
    --stats "$state/relay.stats" </dev/null >>"$state/relay.log" 2>&1 &
  echo $! >"$state/relay.pid"
  echo "$delay" >"$state/delay"
  wait_for 10 test -s "$state/relay.port" ||
    { cat "$state/relay.log" >&2; die "the relay did not start"; }
  wait_for 10 bash -c "echo >/dev/tcp/127.0.0.1/$sshport" ||
    { cat "$state/sshd.log" >&2; die "sshd did not start listening on 127.0.0.1:$sshport"; }
  alive "$state/sshd.pid" || { cat "$state/sshd.log" >&2; die "sshd ended"; }
  echo "[127.0.0.1]:$(cat "$state/relay.port") $(cut -d' ' -f1,2 "$state/host_key.pub")" \
    >"$state/known_hosts"
  do_mount "$state" || die "sshfs could not mount the share"
  trap - EXIT INT TERM
  echo "$me: $dir is served at $mnt (sshd on 127.0.0.1:$sshport, relay on" \
    "127.0.0.1:$(cat "$state/relay.port"), $delay ms each way); take it down with:" \
    "bench/share-serve.sh down $state"
}

remount() {
  local state="$1"
  [ -e "$state/.share-serve" ] || die "$state is not a share that is up"
  local mnt lines
  mnt="$(cat "$state/mountpoint")"
  lines=$( (wc -l <"$state/relay.stats") 2>/dev/null || echo 0)
  if mountpoint -q "$mnt"; then
    do_unmount "$mnt"
    # The relay writes the connection's counts once both sides closed.
    wait_for 10 sh -c "[ \$( (wc -l <'$state/relay.stats') 2>/dev/null || echo 0) -gt $lines ]" ||
      echo "$me: the relay wrote no counts for the last mount" >&2
  fi
  do_mount "$state"
}

case "${1:-}" in
  up) shift; up "$@" ;;
  check) preflight ;;
  down) [ $# -eq 2 ] || usage 2 >&2; down "$2" ;;
  remount) [ $# -eq 2 ] || usage 2 >&2; remount "$2" ;;
  -h|--help) usage 0 ;;
  *) usage 2 >&2 ;;
esac
