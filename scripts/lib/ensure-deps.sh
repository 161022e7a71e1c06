# Installs what building and testing Veltra needs on Debian 12; quick when
# everything is already there. Sourced by scripts/run and scripts/test.

veltra_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

ensure_apt_packages() {
    local list="$veltra_root/scripts/apt-packages.txt" missing=() pkg
    while read -r pkg; do
        pkg=${pkg%%#*}
        pkg=${pkg//[[:space:]]/}
        [ -n "$pkg" ] || continue
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
    done < "$list"
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing packages: ${missing[*]}"
    local sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
}

ensure_node() {
    if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
        echo "Node.js 20 and npm are needed to build the page; install them first." >&2
        return 1
    fi
}

# npm packages of the page, from the committed lock file.
ensure_npm_packages() {
    local dir="$veltra_root/frontend"
    if [ ! -d "$dir/node_modules" ] || [ "$dir/package-lock.json" -nt "$dir/node_modules/.package-lock.json" ]; then
        (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
    fi
}

ensure_deps() {
    ensure_apt_packages
    ensure_node
    ensure_npm_packages
}
