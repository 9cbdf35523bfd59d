# Fetching Debian source packages without touching the system's apt set-up;
# sourced by scripts/windows-build (zlib, libharu, Qt for the cross-build)
# and scripts/fuzz-smoke (libharu, built with the sanitizers, so that the
# fuzzers see inside its TrueType loader).
#
# The caller sets `deps` (the directory the sources go below: $deps/apt,
# $deps/src/<package>) and defines `die MESSAGE`; messages start with the
# caller's name.
debsrc_tag="${0##*/}"

# A private apt configuration whose only sources are deb-src twins of the
# Debian entries this machine already uses: the system's own apt set-up is
# left as it is, and no host is written down here.
apt_dir="$deps/apt"
apt_opts=(
  -o "Dir::Etc::SourceList=$apt_dir/none.list"
  -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
  -o "Dir::State::Lists=$apt_dir/lists"
  -o "Dir::Cache=$apt_dir/cache"
  -o "Debug::NoLocking=1"
)

derive_deb_src() {
  local codename etc
  codename="$(. /etc/os-release && echo "${VERSION_CODENAME:-}")"
  [ -n "$codename" ] || die "cannot tell the Debian release from /etc/os-release"
  etc="$(apt-config shell e Dir::Etc/d | sed -n "s/^e='\(.*\)'$/\1/p")"
  etc="/${etc#/}"
  mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
  : >"$apt_dir/none.list"
  # deb822 files: every stanza of type deb for this release, retyped deb-src.
  for f in "$etc"/sources.list.d/*.sources; do
    [ -e "$f" ] || continue
    awk -v rel="$codename" 'BEGIN { RS = ""; ORS = "\n\n" }
      /(^|\n)Types:[^\n]*deb/ && /(^|\n)Suites:[^\n]*/ {
        if (match($0, /(^|\n)Suites:[^\n]*/) && index(substr($0, RSTART, RLENGTH), rel) &&
            !/(^|\n)Enabled:[ \t]*no/) {
          gsub(/(^|\n)Types:[^\n]*/, "\nTypes: deb-src"); sub(/^\n/, ""); print
        }
      }' "$f"
  done >"$apt_dir/sources.list.d/deb-src.sources"
  # One-line files: "deb [opts] uri suite comps" for this release.
  for f in "$etc/sources.list" "$etc"/sources.list.d/*.list; do
    [ -e "$f" ] || continue
    awk -v rel="$codename" '$1 == "deb" {
        n = 2; if ($2 ~ /^\[/) { while (n <= NF && $n !~ /\]$/) n++; n++ }
        if (index($(n + 1), rel) == 1) { $1 = "deb-src"; print }
      }' "$f"
  done >"$apt_dir/sources.list.d/deb-src.list"
  if [ ! -s "$apt_dir/sources.list.d/deb-src.sources" ] && [ ! -s "$apt_dir/sources.list.d/deb-src.list" ]; then
    die "no Debian '$codename' entry in $etc/sources.list*; cannot fetch source packages"
  fi
  apt-get "${apt_opts[@]}" -qq update || echo "$debsrc_tag: apt-get update reported errors (going on)"
}

# Fetches the source package $1 into deps/src/$1 and unpacks it; prints the
# directory of the unpacked tree. When the newest version cannot be had, the
# older versions the registry lists are tried in turn. When only the upstream
# tarball can be had, that is unpacked without Debian's changes, and said.
fetch_source() {
  local pkg="$1" want="${2:-}" dir="$deps/src/$1" ver tree
  if [ -f "$dir/.unpacked" ]; then cat "$dir/.unpacked"; return; fi
  rm -rf "$dir" && mkdir -p "$dir"
  local versions
  versions="$(apt-cache "${apt_opts[@]}" showsrc "$pkg" 2>/dev/null | sed -n 's/^Version: //p' | sort -u -r -V)"
  [ -n "$versions" ] || die "source package $pkg is not known to the registry"
  if [ -n "$want" ]; then
    # A version that must match the host's (Qt: its tools build the cross
    # build's code): only that one will do.
    printf '%s\n' $versions | grep -qxF "$want" ||
      die "source package $pkg $want (the host's version) is not known to the registry (it lists: $(echo $versions))"
    versions="$want"
  fi
  local got=""
  for ver in $versions; do
    if (cd "$dir" && apt-get "${apt_opts[@]}" -qq source --download-only "$pkg=$ver" >"$dir/fetch.log" 2>&1); then
      got="$ver"; break
    fi
    echo "$debsrc_tag:   $pkg $ver could not be fetched whole; trying an older version" >&2
  done
  if [ -n "$got" ]; then
    (cd "$dir" && dpkg-source -x --no-check ./*.dsc tree >/dev/null 2>"$dir/unpack.log") ||
      die "$pkg: dpkg-source failed, see $dir/unpack.log"
    echo "$debsrc_tag:   $pkg $got (Debian source package)" >&2
  else
    # The last try left whatever parts it fetched: the upstream tarball alone
    # still builds, without the Debian patches.
    local orig
    orig="$(ls "$dir"/*.orig.tar.* 2>/dev/null | head -n 1 || true)"
    [ -n "$orig" ] || die "source package $pkg cannot be had from the registry (see $dir/fetch.log)"
    mkdir -p "$dir/tree" && tar -xf "$orig" -C "$dir/tree" --strip-components=1
    echo "$debsrc_tag:   $pkg: only the upstream tarball $(basename "$orig") could be had; built without Debian's patches" >&2
  fi
  tree="$dir/tree"
  echo "$tree" >"$dir/.unpacked"
  echo "$tree"
}
